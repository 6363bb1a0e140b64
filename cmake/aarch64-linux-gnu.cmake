# Cross build for Linux arm64 (aarch64) with Debian's cross toolchain
# (crossbuild-essential-arm64) and the arm64 libraries installed beside the
# machine's own (multiarch: libsodium-dev:arm64, libssl-dev:arm64,
# libgtest-dev:arm64 under /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkgconf's wrapper for the target reads only the target's .pc files.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Libraries and packages only from the target's directories: the cross
# toolchain's tree and the multiarch ones under /usr (its headers are shared
# with the build machine's, and programs are the build machine's).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Tests, and test discovery at build time, run under qemu's user emulation,
# with the machine's own root as the arm64 root: the loader, the C library
# and the C++ runtime all come from the multiarch packages (libc6:arm64 and
# libstdc++6:arm64, which the arm64 libraries pull in). The cross toolchain's
# tree (/usr/aarch64-linux-gnu) has a loader of another glibc build; mixed
# with the multiarch C library it hangs in the first thread a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
