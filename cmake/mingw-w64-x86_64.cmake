# Cross build for Windows x86-64 with Debian's mingw-w64 (g++ 12).
#
# The compilers are named with their thread model: the plain names may point
# to the win32 model, where <thread> and <mutex> do not compile.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers, libraries and packages come from the target's tree and from the
# prefixes scripts/windows-deps prints (QUORVANE_WINDOWS_DEPS), never from
# the build machine; programs do.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(QUORVANE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUORVANE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests, and test discovery at build time, run under wine in a prefix inside
# the build tree.
get_filename_component(_quorvane_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_quorvane_root}/scripts/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
