#!/usr/bin/env bash
# Checks that the interface library and the example service use nothing that
# exists on the host only, so that the same sources build and run against a
# device's libbinder_ndk:
#   1. the NDK's export list, the LIBBINDER_NDK* nodes of
#      runtime/libbinder_ndk.map.txt (read by scripts/ci/map-symbols.sh), has
#      no host hook (ABinderHost_*) in it;
#   2. every symbol the two binaries import from libbinder_ndk.so is in that
#      list with the version node it is bound to;
#   3. they need no shared library beyond libbinder_ndk, the interface library
#      and the C and C++ runtimes;
#   4. no host-only header (binder_host.h, the runtime's internals) is named in
#      src/, include/ or tools/service, nor reached through another header by
#      the objects the two binaries are built from;
#   5. Android.bp builds the service with every tools/common source it uses.
#
#   scripts/ci/host-only-check.sh [build-dir]   (default build/dev; configured
#                                                and built with the dev preset
#                                                when missing)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

map=runtime/libbinder_ndk.map.txt
interface_name=vendor.zorvik.hardware.orbatune-V1-ndk.so
service_name=orbatune-service

build_dir=${1:-build/dev}
failures=0
fail() {
    echo "host-only check: $*" >&2
    failures=$((failures + 1))
}

# 1. Nodes whose name does not start with LIBBINDER_NDK are host-only; a
# host hook in an NDK node would let device code come to depend on it.
ndk_list=$(scripts/ci/map-symbols.sh "$map" | awk '$1 ~ /^LIBBINDER_NDK/')
[[ -n "$ndk_list" ]] || { echo "no LIBBINDER_NDK* node in $map" >&2; exit 1; }
if hooks=$(awk '$2 ~ /^ABinderHost_/' <<<"$ndk_list" | grep .); then
    fail "host hooks in an NDK node of $map (they belong in a LIBBINDER_HOST* node):"
    echo "$hooks" | sed 's/^/    /' >&2
fi

if [[ ! -f "$build_dir/build.ninja" ]]; then
    echo "configuring and building $build_dir with the dev preset"
    cmake --preset dev
    cmake --build --preset dev
fi

# Where the build makes each file (copies elsewhere in the tree, such as an
# install test's staging prefix, do not count).
built_file() {
    local path
    path=$(ninja -C "$build_dir" -t targets all 2>/dev/null |
        sed -n "s|^\(\(.*/\)\{0,1\}$1\): .*LINKER.*|\1|p" | head -n 1)
    [[ -n "$path" && -f "$build_dir/$path" ]] && echo "$build_dir/$path"
    return 0
}
interface_lib=$(built_file "$interface_name")
service_bin=$(built_file "$service_name")
runtime_lib=$(built_file libbinder_ndk.so)
[[ -n "$runtime_lib" ]] || { echo "no libbinder_ndk.so in $build_dir" >&2; exit 1; }
[[ -n "$interface_lib" ]] || { echo "no $interface_name in $build_dir" >&2; exit 1; }
binaries=("$interface_lib")
if [[ -n "$service_bin" ]]; then
    binaries+=("$service_bin")
elif ninja -C "$build_dir" -t targets all 2>/dev/null | grep -q "/$service_name: .*LINKER"; then
    echo "no $service_name in $build_dir although the build defines it: build it first" >&2
    exit 1
else
    echo "note: this build does not make $service_name; checking the interface library alone"
fi

# The runtime's own exports, "<symbol> <node>", to tell its symbols from those
# of the C and C++ runtimes.
runtime_exports=$(readelf --dyn-syms -W "$runtime_lib" |
    awk '$7 != "UND" && $8 ~ /@/ { split($8, part, "@+"); print part[1], part[2] }')
allowed=$(awk '{ print $2 "@" $1 }' <<<"$ndk_list")

for binary in "${binaries[@]}"; do
    name=$(basename "$binary")
    imported=0
    failures_before=$failures
    # 2. Imports from libbinder_ndk.so, each with the node it is bound to.
    while read -r symbol node; do
        if [[ -z "$node" ]]; then
            if grep -q "^$symbol " <<<"$runtime_exports"; then
                fail "$name imports $symbol from libbinder_ndk.so without a version node"
            fi
            continue
        fi
        if [[ "$node" != LIBBINDER* ]]; then
            continue
        fi
        imported=$((imported + 1))
        if ! grep -qxF "$symbol@$node" <<<"$allowed"; then
            fail "$name imports $symbol@$node, which is not in the NDK's export list (the LIBBINDER_NDK* nodes of $map)"
        fi
    done < <(readelf --dyn-syms -W "$binary" |
        awk '$7 == "UND" && $8 != "" { split($8, part, "@+"); print part[1], part[2] }')
    if ((failures == failures_before)); then
        echo "$name: $imported imports from libbinder_ndk.so, all in the NDK list"
    fi

    # 3. Shared libraries it needs.
    while read -r needed; do
        case "$needed" in
            libbinder_ndk.so | "$interface_name") ;;
            libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.*) ;;
            libstdc++.so.* | libc++.so* | libgcc_s.so.* | ld-linux*.so.*) ;;
            *) fail "$name needs $needed, which a device does not have" ;;
        esac
    done < <(readelf -d -W "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
done

# 4a. Host-only headers named anywhere in the device sources, even in code the
# host build leaves out.
device_sources=(src include)
[[ -d tools/service ]] && device_sources+=(tools/service)
if named=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?binder_host\.h[">]' \
        "${device_sources[@]}"); then
    fail "host-only header included:"
    echo "$named" >&2
fi

# 4b. Headers actually reached by the objects of the two binaries, through any
# chain of includes: within the runtime only its NDK headers
# (runtime/include/android/) are allowed. A binary's objects are its own and,
# for the service, those of the tools/common units it uses (see 5.), never the
# runtime's, which are the host side.
source_dir=$PWD

# Headers (absolute paths) that the given objects were compiled from.
headers_of() {
    ninja -C "$build_dir" -t deps "$@" | awk '/^    / { print $1 }' |
        (cd "$build_dir" && xargs -r realpath -m) | sort -u
}

# Prints the objects a binary is built from, as described above.
objects_of() {
    local binary=$1 target inputs own unit object
    target=${binary#"$build_dir"/}
    inputs=$(ninja -C "$build_dir" -t inputs "$target" 2>/dev/null | grep -E '\.o$' || true)
    own=$(grep -F "/$(basename "$binary" .so).dir/" <<<"$inputs" || true)
    [[ "$binary" == "$interface_lib" ]] && own=$(grep -F '/orbatune_interface.dir/' <<<"$inputs" || true)
    [[ -n "$own" ]] || return 0
    echo "$own"
    # tools/common units: a header reached means its source is used, and that
    # source's own headers count as well.
    local -A seen=()
    local pending=("$own")
    while ((${#pending[@]} > 0)); do
        local batch=("${pending[@]}")
        pending=()
        # shellcheck disable=SC2068
        for unit in $(headers_of ${batch[@]} | sed -n "s|^$source_dir/tools/common/\(.*\)\.h\$|\1|p"); do
            [[ -n "${seen[$unit]:-}" ]] && continue
            seen[$unit]=1
            object=$(grep -F "/common/$unit.cpp.o" <<<"$inputs" || true)
            [[ -n "$object" ]] || continue
            echo "$object"
            pending+=("$object")
        done
    done
}

for binary in "${binaries[@]}"; do
    name=$(basename "$binary")
    mapfile -t objects < <(objects_of "$binary")
    if ((${#objects[@]} == 0)); then
        fail "found no objects of $name in $build_dir (ninja -t inputs)"
        continue
    fi
    failures_before=$failures
    while read -r header; do
        case "$header" in
            "$source_dir"/runtime/include/android/*) ;;
            "$source_dir"/runtime/*) fail "$name reaches the host-only header ${header#"$source_dir"/}" ;;
        esac
    done < <(headers_of "${objects[@]}")
    if ((failures == failures_before)); then
        echo "$name: ${#objects[@]} objects, no host-only header reached"
    fi

    # 5. The device build compiles the service with the tools/common sources
    # listed in Android.bp; each one the service uses must be there.
    for object in "${objects[@]}"; do
        [[ "$object" == */common/*.cpp.o ]] || continue
        unit=${object##*/common/}
        unit=${unit%.o}
        if ! grep -qF "\"tools/common/$unit\"" Android.bp; then
            fail "$name uses tools/common/$unit, which Android.bp does not build"
        fi
    done
done

if ((failures > 0)); then
    echo "host-only check: $failures problem(s)" >&2
    exit 1
fi
echo "host-only check: passed"
