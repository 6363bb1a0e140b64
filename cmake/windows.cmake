# Dependencies and link rules of the Windows build (see the toolchain file
# mingw-w64-x86_64.cmake). libsodium, libcrypto and GoogleTest are the static
# builds scripts/windows-deps makes; `make windows` passes their prefixes in
# QUORVANE_WINDOWS_DEPS. libsodium gets the target name the Linux build has
# from pkg-config, so that targets link the same names on both systems.
if(NOT QUORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "The Windows build needs the dependencies that scripts/windows-deps builds: "
                      "use `make windows`, or configure with "
                      "-DQUORVANE_WINDOWS_DEPS=\"$(scripts/windows-deps)\".")
endif()

# A new version of a dependency comes in new prefixes; what was found in the
# old ones must then be looked up again.
if(NOT QUORVANE_WINDOWS_DEPS STREQUAL QUORVANE_WINDOWS_DEPS_FOUND)
  foreach(var QUORVANE_SODIUM_INCLUDE_DIR QUORVANE_SODIUM_ARCHIVE
              OPENSSL_INCLUDE_DIR LIB_EAY SSL_EAY GTest_DIR)
    unset(${var} CACHE)
  endforeach()
  set(QUORVANE_WINDOWS_DEPS_FOUND "${QUORVANE_WINDOWS_DEPS}" CACHE INTERNAL
      "The dependency prefixes the cached lookups were made in")
endif()

find_path(QUORVANE_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(QUORVANE_SODIUM_ARCHIVE NAMES libsodium.a REQUIRED)
find_package(Threads REQUIRED)
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${QUORVANE_SODIUM_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_SODIUM_INCLUDE_DIR}
  # Without it sodium.h declares every function as imported from a DLL.
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES Threads::Threads)

# What the library and quorvane.exe link: the Makefile's WINDOWS_PROGRAM_DEPS.
# libcrypto is looked for only when they or the test suites need it.
if(NOT DEFINED QUORVANE_WINDOWS_PROGRAM_DEPS)
  message(FATAL_ERROR "QUORVANE_WINDOWS_PROGRAM_DEPS is not set: use `make windows`.")
endif()
# The Makefile passes the names separated by spaces, not as a CMake list.
separate_arguments(QUORVANE_WINDOWS_PROGRAM_DEP_LIST UNIX_COMMAND "${QUORVANE_WINDOWS_PROGRAM_DEPS}")
if("openssl" IN_LIST QUORVANE_WINDOWS_PROGRAM_DEP_LIST)
  set(QUORVANE_WINDOWS_OPENSSL ON)
else()
  set(QUORVANE_WINDOWS_OPENSSL OFF)
endif()
if(QUORVANE_WINDOWS_OPENSSL OR QUORVANE_TESTS)
  # Static libcrypto; FindOpenSSL then adds ws2_32 and crypt32 itself.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
endif()

# Debug information names files relative to the trees, so that two clones
# of one commit build the same bytes (the stripped program records a
# checksum of its debug file).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# GCC cannot align the stack to more than 16 bytes on Windows, so spilled
# AVX and AVX-512 registers (the scrypt kernels use them) must be moved with
# unaligned instructions, which cost nothing on CPUs that have those units.
add_compile_options(-Wa,-muse-unaligned-vector-move)

# Every executable is one file that needs only Windows' own DLLs: the C++
# runtime, libgcc and winpthreads are linked in as well.
add_link_options(-static -static-libgcc -static-libstdc++)
# No link time in the executables' headers: one commit, one executable.
add_link_options(-Wl,--no-insert-timestamp)

# The UTF-8 application manifest (cmake/windows/utf8.manifest), compiled by
# windres. An executable that takes file names or texts from its command line
# gets it with one line:
#   quorvane_utf8_manifest(quorvane-cli)
enable_language(RC)
set(QUORVANE_UTF8_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/utf8.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/utf8.rc.in ${CMAKE_BINARY_DIR}/quorvane-utf8.rc @ONLY)
function(quorvane_utf8_manifest target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/quorvane-utf8.rc)
  # windres reads the manifest only when the resource script is compiled.
  set_property(SOURCE ${CMAKE_BINARY_DIR}/quorvane-utf8.rc APPEND PROPERTY OBJECT_DEPENDS
               ${QUORVANE_UTF8_MANIFEST})
endfunction()

# Moves target's debug information into TARGET.debug beside it and leaves
# the executable stripped, with a link (file name and checksum) by which
# debuggers find that file.
function(quorvane_split_debug target)
  # objcopy stamps what it writes with the time, unless SOURCE_DATE_EPOCH
  # gives one: 0, as the linker's --no-insert-timestamp does.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# What `make windows-package` takes from the build besides quorvane.exe: the
# version and the manual page, both made from project().
file(WRITE ${CMAKE_BINARY_DIR}/quorvane-version.txt "${PROJECT_VERSION}\n")
configure_file(${PROJECT_SOURCE_DIR}/docs/quorvane.1 ${CMAKE_BINARY_DIR}/quorvane.1 @ONLY)
