# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); built programs run under qemu user mode.
#
#   cmake --preset aarch64      (after scripts/ci/aarch64.sh made its deps), or
#   cmake -S . -B build/aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DORBATUNE_AARCH64_PREFIX=<prefix with GoogleTest built for aarch64>
#
# Debian has no aarch64 GoogleTest without multiarch, so scripts/ci/aarch64.sh
# builds one from /usr/src/googletest into a prefix handed in as
# ORBATUNE_AARCH64_PREFIX; packages are searched there and in the sysroot only,
# never among the host's x86-64 libraries.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORBATUNE_AARCH64_TRIPLE aarch64-linux-gnu)
set(ORBATUNE_AARCH64_SYSROOT /usr/${ORBATUNE_AARCH64_TRIPLE} CACHE PATH
  "Target libraries and headers of the cross compiler")
set(ORBATUNE_AARCH64_PREFIX "" CACHE STRING
  "Extra prefixes (a list) with libraries built for aarch64 (GoogleTest, expat)")
# try_compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ORBATUNE_AARCH64_SYSROOT ORBATUNE_AARCH64_PREFIX ORBATUNE_QEMU_EXTRA_ARGS)

set(CMAKE_C_COMPILER ${ORBATUNE_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORBATUNE_AARCH64_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${ORBATUNE_AARCH64_SYSROOT})
if(ORBATUNE_AARCH64_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORBATUNE_AARCH64_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives qemu the target's dynamic loader and C library; tests and
# gtest_discover_tests run every target executable through this. The static
# build of qemu comes first: having no dynamic loader of its own, it is not
# disturbed by a target library in LD_PRELOAD when a test program starts it
# again for a child (see scripts/ci/aarch64.sh).
set(ORBATUNE_QEMU_EXTRA_ARGS "" CACHE STRING
  "Further arguments of qemu for every program run, e.g. -E;LD_PRELOAD=<lib>")
find_program(ORBATUNE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 NO_CACHE)
if(ORBATUNE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${ORBATUNE_QEMU_AARCH64} -L ${ORBATUNE_AARCH64_SYSROOT} ${ORBATUNE_QEMU_EXTRA_ARGS})
endif()
