#!/usr/bin/env bash
# Holds the binary interface of libbinder_ndk.so and of
# vendor.zorvik.hardware.orbatune-V1-ndk.so to the baseline checked in under
# abi/ (see abi/README.md), and libbinder_ndk.so to its export list. Fails
#   - when libbinder_ndk.so exports other symbols than its version script
#     runtime/libbinder_ndk.map.txt names, or one at another version node;
#   - on an incompatible change: a symbol removed or moved to another version
#     node, a function or variable whose type changed, or a class of the
#     interface whose layout changed (virtual slot order, field offsets, size,
#     bases);
#   - when a library exports a symbol the baseline does not record yet: the
#     baseline is then out of date and is renewed with scripts/abi-update.sh.
# Compatible additions of types are reported.
#
#   scripts/ci/abi-check.sh [build-dir]            (default build/ci-abi)
#   scripts/ci/abi-check.sh --update [build-dir]   renews the baseline; this
#                                                  is what scripts/abi-update.sh runs
#
# Both configure with the abi preset (g++, RelWithDebInfo for the debug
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
map=runtime/libbinder_ndk.map.txt
libraries=(libbinder_ndk.so vendor.zorvik.hardware.orbatune-V1-ndk.so)

required_packages=(abigail-tools)
source scripts/ci/packages.sh
install_missing_packages "${required_packages[@]}"

cmake --preset abi -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target binder_ndk orbatune_interface >/dev/null

# Exported symbols, "name@@node" where the library has version nodes, of a
# library as built. Template instances of the C++ library are left out, as
# abi/suppressions.abignore leaves them out of the model; so are the symbols
# that define the version nodes themselves.
exported_symbols() {
    readelf --dyn-syms -W "$1" |
        awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" && $8 != "" { print $8 }' |
        while read -r symbol; do
            case "$(c++filt "${symbol%%@*}")" in
                std::* | __gnu_cxx::*) ;;
                *) echo "$symbol" ;;
            esac
        done | LC_ALL=C sort -u
}

# The same list as recorded in an abidw model: its elf-symbol entries.
model_symbols() {
    sed -n "s/^ *<elf-symbol name='\([^']*\)'\( version='\([^']*\)'\)\{0,1\}\( is-default-version='\([a-z]*\)'\)\{0,1\}.*/\1 \3 \5/p" "$1" |
        awk '{ if ($2 == "") print $1; else if ($3 == "yes") print $1 "@@" $2; else print $1 "@" $2 }' |
        LC_ALL=C sort -u
}

# The representation of one library: abidw's model of the interfaces it
# exports (types reachable from them only, without what
# abi/suppressions.abignore leaves out, with every exported symbol and its
# version node), free of source locations and build paths so that it depends
# on the sources alone.
dump() {
    local path=$1 out=$2
    abidw --no-show-locs --no-corpus-path --no-comp-dir-path --type-id-style hash \
        --exported-interfaces-only --suppressions "$suppressions" --out-file "$out.abi" "$path"
    sed -i "s|path='$PWD/|path='|" "$out.abi"
    exported_symbols "$path" >"$out.symbols"
}

current=$build_dir/abi
mkdir -p "$current"
declare -A built
for library in "${libraries[@]}"; do
    built[$library]=$(find "$build_dir" -name "$library" -type f -print -quit)
    [[ -n "${built[$library]}" ]] || { echo "no $library in $build_dir" >&2; exit 1; }
    dump "${built[$library]}" "$current/$library"
done

failures=0

# The version script is the export list: every symbol it names is exported at
# its node, and nothing else is. (The linker does not complain about a name in
# the script that no source defines, nor does a stray default-visibility
# symbol show anywhere else.)
echo "== libbinder_ndk.so against $map"
scripts/ci/map-symbols.sh "$map" | awk '{ print $2 "@@" $1 }' | LC_ALL=C sort -u >"$current/map.symbols"
unexported=$(LC_ALL=C comm -23 "$current/map.symbols" "$current/libbinder_ndk.so.symbols")
unlisted=$(LC_ALL=C comm -13 "$current/map.symbols" "$current/libbinder_ndk.so.symbols")
if [[ -n "$unexported" || -n "$unlisted" ]]; then
    [[ -n "$unexported" ]] && echo "$unexported" | sed 's/^/    in the map, not exported at that node: /'
    [[ -n "$unlisted" ]] && echo "$unlisted" | sed 's/^/    exported, not in the map at that node: /'
    failures=$((failures + 1))
else
    echo "exports exactly the $(wc -l <"$current/map.symbols") symbols of the map"
fi

if ((update)); then
    if ((failures > 0)); then
        echo "abi update: libbinder_ndk.so does not export what $map says; baseline left as it is" >&2
        exit 1
    fi
    for library in "${libraries[@]}"; do
        cp "$current/$library.abi" "$baseline/$library.abi"
    done
    echo "baseline renewed in $baseline/: review 'git diff $baseline' and commit it with the change"
    exit 0
fi

for library in "${libraries[@]}"; do
    echo "== $library"
    [[ -f "$baseline/$library.abi" ]] || { echo "no baseline $baseline/$library.abi" >&2; exit 1; }

    # Exported symbols and their version nodes: a removal or a move to
    # another node breaks binaries linked against the baseline; a symbol the
    # baseline lacks means it was not renewed with the change.
    model_symbols "$baseline/$library.abi" >"$current/$library.baseline.symbols"
    if ! cmp -s <(model_symbols "$current/$library.abi") "$current/$library.symbols"; then
        echo "abidw's model of $library lists other symbols than readelf:" >&2
        diff <(model_symbols "$current/$library.abi") "$current/$library.symbols" >&2 || true
        exit 1
    fi
    removed=$(LC_ALL=C comm -23 "$current/$library.baseline.symbols" "$current/$library.symbols")
    added=$(LC_ALL=C comm -13 "$current/$library.baseline.symbols" "$current/$library.symbols")
    if [[ -n "$removed" ]]; then
        echo "symbols gone or moved to another version node:"
        echo "$removed" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
    if [[ -n "$added" ]]; then
        echo "symbols the baseline does not record (renew it with scripts/abi-update.sh):"
        echo "$added" | sed 's/^/    /'
        failures=$((failures + 1))
    fi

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
    echo "abi check: $failures problem(s) above." >&2
    echo "  If the change is deliberate (an addition, or a new library version), renew the baseline with" >&2
    echo "  scripts/abi-update.sh and commit abi/ with it (see abi/README.md)." >&2
    exit 1
fi
echo "abi check: passed"
