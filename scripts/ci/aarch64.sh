#!/usr/bin/env bash
# Cross-builds the runtime, the interface library, the tools and the tests for
# AArch64 with Debian's cross compiler and runs the whole test suite under qemu
# user mode. Exits non-zero on the first failure.
#
#   scripts/ci/aarch64.sh [build-dir]      (default build/ci-aarch64)
#
# Environment: ORBATUNE_JOBS (parallel build and test jobs, default 8).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
source_dir=$PWD
build_dir=$(realpath -m "${1:-build/ci-aarch64}")
jobs=${ORBATUNE_JOBS:-8}
triple=aarch64-linux-gnu
sysroot=/usr/$triple

required_packages=(g++-aarch64-linux-gnu qemu-user-static googletest cmake ninja-build)
source scripts/ci/packages.sh
install_missing_packages "${required_packages[@]}"
for tool in $triple-g++ $triple-gcc $triple-readelf qemu-aarch64-static cmake ninja; do
    command -v "$tool" >/dev/null || { echo "missing after install: $tool" >&2; exit 1; }
done
$triple-g++ --version | head -n 1
qemu-aarch64-static --version | head -n 1
qemu=$(command -v qemu-aarch64-static)

# Debian ships GoogleTest for the build machine only (no multiarch here), so it
# is built from its packaged sources with the cross compiler, once per
# compiler version: a stamp holds the version it was built with.
deps_dir=$build_dir/deps
gtest_prefix=$deps_dir/install
compiler_id="$($triple-g++ --version | head -n 1); $(cat /usr/src/googletest/CMakeLists.txt | sha1sum)"
if [[ ! -f "$deps_dir/gtest.stamp" || "$(cat "$deps_dir/gtest.stamp")" != "$compiler_id" ]]; then
    echo "building GoogleTest for $triple"
    rm -rf "$deps_dir"
    cmake -S /usr/src/googletest -B "$deps_dir/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
    cmake --build "$deps_dir/googletest" -j "$jobs" >/dev/null
    cmake --install "$deps_dir/googletest" >/dev/null
    echo "$compiler_id" >"$deps_dir/gtest.stamp"
fi

# expat, which the runtime reads VINTF manifest fragments with, comes from
# Debian's arm64 packages, unpacked into a prefix of its own (not installed).
expat_root=$deps_dir/expat
if [[ ! -f "$expat_root/usr/include/expat.h" ]]; then
    echo "unpacking expat for arm64"
    rm -rf "$expat_root"
    unpack_foreign_packages "$expat_root" arm64 libexpat1 libexpat1-dev
fi

# What qemu user mode does not do as an AArch64 kernel would (exec of AArch64
# programs, a quiet abort) is made up for by a library preloaded into every
# test program: see the file.
preload=$deps_dir/libqemu-preload.so
$triple-gcc -shared -fPIC -O2 -Wall -Wextra -Werror scripts/ci/qemu-preload.c -o "$preload" -ldl

# The aarch64 preset (Release keeps the emulated run short; benchmarks need a
# library that exists for the build machine only and are not part of the test
# suite), with the prefixes and the preload made above for this build directory.
cmake --preset aarch64 -B "$build_dir" \
    -DORBATUNE_AARCH64_PREFIX="$gtest_prefix;$expat_root" \
    -DORBATUNE_QEMU_EXTRA_ARGS="-E;LD_PRELOAD=$preload"
cmake --build "$build_dir" -j "$jobs"

# A build that silently fell back to the host compiler would pass the tests
# below without proving anything about AArch64.
checked=0
while IFS= read -r -d '' binary; do
    machine=$($triple-readelf -h "$binary" | sed -n 's/^ *Machine: *//p')
    if [[ "$machine" != "AArch64" ]]; then
        echo "not an AArch64 binary ($machine): $binary" >&2
        exit 1
    fi
    checked=$((checked + 1))
done < <(find "$build_dir" -path "$build_dir/deps" -prune -o \
              -type f \( -name '*.so' -o -name '*_test' \) -print0)
if ((checked == 0)); then
    echo "no libraries or test programs found in $build_dir" >&2
    exit 1
fi
echo "$checked binaries are AArch64"

# Every test program runs through qemu-aarch64-static -L $sysroot, the
# toolchain's CMAKE_CROSSCOMPILING_EMULATOR. A test that starts another
# program of this build (a child process, the example service, the client)
# cannot exec an AArch64 file on this kernel; the preloaded library starts it
# through the command in ORBATUNE_TEST_EMULATOR instead, whose words are
# separated by semicolons as in CMAKE_CROSSCOMPILING_EMULATOR (qemu's execve
# of that command is the host's). Left out:
#   - the install tests, which build a downstream project with the host's
#     CMake and run its programs directly, which a cross build cannot do;
#   - the demo (tools.demo), a host shell script that runs the programs, until
#     scripts/demo starts them through ORBATUNE_TEST_EMULATOR.
export QEMU_LD_PREFIX=$sysroot
export ORBATUNE_TEST_EMULATOR="$qemu;-L;$sysroot;-E;LD_PRELOAD=$preload"
excluded='^install\.'
if ! grep -q ORBATUNE_TEST_EMULATOR scripts/demo 2>/dev/null; then
    excluded+='|^tools\.demo$'
fi
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 300 \
    --no-tests=error -E "$excluded"
