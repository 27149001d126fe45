#!/usr/bin/env bash
# Holds the binary interface of libbinder_ndk.so and of
# vendor.zorvik.hardware.orbatune-V1-ndk.so to the baseline checked in under
# abi/ (see abi/README.md). Fails on an incompatible change: a symbol removed
# or moved to another version node, a function or variable whose type
# changed, or a class of the interface whose layout changed (virtual slot
# order, field offsets, size, bases). Additions pass and are reported.
#
#   scripts/ci/abi-check.sh [build-dir]            (default build/ci-abi)
#   scripts/ci/abi-check.sh --update [build-dir]   renews the baseline; this
#                                                  is what scripts/abi-update.sh runs
#
# Both build the libraries the same way (g++, RelWithDebInfo for the debug
# information abidw reads) so that the baseline and the check compare alike.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
update=0
if [[ "${1:-}" == "--update" ]]; then
    update=1
    shift
fi
build_dir=${1:-build/ci-abi}
jobs=${ORBATUNE_JOBS:-8}
baseline=abi
suppressions=abi/suppressions.abignore
libraries=(libbinder_ndk.so vendor.zorvik.hardware.orbatune-V1-ndk.so)

required_packages=(abigail-tools)
source scripts/ci/packages.sh
install_missing_packages "${required_packages[@]}"

cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DORBATUNE_SANITIZE= \
    -DORBATUNE_BUILD_TESTS=OFF \
    -DORBATUNE_BUILD_TOOLS=OFF \
    -DORBATUNE_BUILD_BENCHMARKS=OFF \
    -DORBATUNE_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target binder_ndk orbatune_interface >/dev/null

# The representation of one library: abidw's model of the interfaces it
# exports (types reachable from them only, without what
# abi/suppressions.abignore leaves out), free of source locations and build
# paths so that it depends on the sources alone; and its exported symbols
# with their version nodes.
dump() {
    local library=$1 out=$2
    local path
    path=$(find "$build_dir" -name "$library" -type f -print -quit)
    [[ -n "$path" ]] || { echo "no $library in $build_dir" >&2; exit 1; }
    abidw --no-show-locs --no-corpus-path --no-comp-dir-path --type-id-style hash \
        --exported-interfaces-only --suppressions "$suppressions" --out-file "$out.abi" "$path"
    sed -i "s|path='$PWD/|path='|" "$out.abi"
    # Template instances of the C++ library are left out, as above.
    readelf --dyn-syms -W "$path" |
        awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { print $8 }' |
        while read -r symbol; do
            case "$(c++filt "${symbol%%@*}")" in
                std::* | __gnu_cxx::*) ;;
                *) echo "$symbol" ;;
            esac
        done | LC_ALL=C sort -u >"$out.symbols"
}

current=$build_dir/abi
mkdir -p "$current"
for library in "${libraries[@]}"; do
    dump "$library" "$current/$library"
done

if ((update)); then
    for library in "${libraries[@]}"; do
        cp "$current/$library.abi" "$baseline/$library.abi"
        cp "$current/$library.symbols" "$baseline/$library.symbols"
    done
    echo "baseline renewed in $baseline/: review 'git diff $baseline' and commit it with the change"
    exit 0
fi

failures=0
for library in "${libraries[@]}"; do
    echo "== $library"
    for kind in abi symbols; do
        [[ -f "$baseline/$library.$kind" ]] || { echo "no baseline $baseline/$library.$kind" >&2; exit 1; }
    done

    # Exported symbols and their version nodes: a removal or a move to
    # another node breaks binaries linked against the baseline.
    removed=$(LC_ALL=C comm -23 "$baseline/$library.symbols" "$current/$library.symbols")
    added=$(LC_ALL=C comm -13 "$baseline/$library.symbols" "$current/$library.symbols")
    if [[ -n "$removed" ]]; then
        echo "symbols gone or moved to another version node:"
        echo "$removed" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
    [[ -n "$added" ]] && echo "$added" | sed 's/^/    added symbol: /'

    # Types and layouts. abidiff exits with bit 3 for a change it knows to be
    # incompatible (a symbol removed) and bit 2 for any other change; among
    # those, only additions are compatible, so a removed or changed function
    # or variable fails too (a class's layout changes the functions that
    # take it).
    status=0
    report=$(abidiff --no-show-locs --suppressions "$suppressions" \
        "$baseline/$library.abi" "$current/$library.abi") || status=$?
    if ((status & 3)); then
        echo "abidiff failed ($status):" >&2
        echo "$report" >&2
        exit 1
    fi
    if ((status == 0)); then
        echo "no change"
        continue
    fi
    incompatible=$(grep -E 'changes summary:' <<<"$report" | awk '
        { removed = $0; sub(/.*: /, "", removed); sub(/ Removed.*/, "", removed)
          changed = 0
          if (match($0, /[0-9]+ Changed/)) changed = substr($0, RSTART, RLENGTH - 8)
          if (removed + 0 > 0 || changed + 0 > 0) print }')
    if ((status & 8)) || [[ -n "$incompatible" ]]; then
        echo "incompatible change:"
        failures=$((failures + 1))
    else
        echo "compatible additions only:"
    fi
    echo "$report" | sed 's/^/    /'
done

if ((failures > 0)); then
    echo "abi check: the binary interface changed incompatibly." >&2
    echo "  If the change is deliberate (a new library version), renew the baseline with" >&2
    echo "  scripts/abi-update.sh and commit abi/ with it (see abi/README.md)." >&2
    exit 1
fi
echo "abi check: passed"
