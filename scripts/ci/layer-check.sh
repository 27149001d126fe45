#!/usr/bin/env bash
# Holds the runtime to its layers: a source of a layer may include headers of
# its own layer and of the layers below it, never of a layer above it. The
# order is the one runtime/src/layers.txt gives (bottom first), which the
# build reads too. Also fails when a runtime source calls one of the
# library's own exported C functions: inside the runtime the C entry points
# are for callers outside it, and the core calls the C++ beneath them.
#
#   scripts/ci/layer-check.sh [source-dir]     (default: this checkout)
#
# Prints each offence as file:line and exits non-zero when there is any.
set -euo pipefail

root=${1:-"$(dirname "${BASH_SOURCE[0]}")/../.."}
src=$root/runtime/src
map=$root/runtime/libbinder_ndk.map.txt

mapfile -t layers < <(grep -v '^[[:space:]]*\(#\|$\)' "$src/layers.txt")
((${#layers[@]} > 0)) || { echo "no layers in $src/layers.txt" >&2; exit 1; }
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# The layer a path under runtime/src belongs to: the longest layer folder
# that holds it (transport/socket/X.h is of transport/socket, not transport).
# Empty when none does.
layer_of() {
    local path=$1 best="" layer
    for layer in "${layers[@]}"; do
        if [[ "$path" == "$layer"/* && ${#layer} -gt ${#best} ]]; then best=$layer; fi
    done
    printf '%s' "$best"
}

offences=0
report() {
    echo "$1" >&2
    offences=$((offences + 1))
}

for layer in "${layers[@]}"; do
    [[ -d "$src/$layer" ]] || { report "runtime/src/layers.txt: no folder runtime/src/$layer"; continue; }
    while IFS= read -r file; do
        relative=${file#"$src"/}
        # A file in a layer's subfolder that is a layer of its own is checked there.
        [[ "$(layer_of "$relative")" == "$layer" ]] || continue
        while IFS=: read -r line header; do
            # Beside the includer: the same layer.
            [[ "$header" == */* ]] || continue
            target=$(layer_of "$header")
            if [[ -z "$target" ]]; then
                if [[ -e "$src/$header" ]]; then
                    report "runtime/src/$relative:$line: includes $header, which is in no layer of runtime/src/layers.txt"
                fi
                continue
            fi
            if ((rank[$target] > rank[$layer])); then
                report "runtime/src/$relative:$line: $layer includes $header of $target, a layer above it"
            fi
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
                 sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
    done < <(find "$src/$layer" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
done

# The exported names: every function the version script lists.
mapfile -t exported < <(grep -o '\bA[A-Za-z]*_[A-Za-z_]*;' "$map" | tr -d ';' | sort -u)
if ((${#exported[@]} == 0)); then
    report "no exported functions found in $map"
else
    pattern=$(IFS='|'; echo "${exported[*]}")
    # A call is a use of the name followed by "(" on a line that is not the
    # definition (which begins at the start of the line with its return
    # type) and not a comment.
    while IFS=: read -r file line code; do
        report "runtime/src/${file#./}:$line: calls the exported C API ($(sed 's/^[[:space:]]*//' <<<"$code")); call the C++ beneath it"
    done < <(cd "$src" && grep -rnE --include='*.h' --include='*.cpp' "\\b($pattern)[[:space:]]*\\(" . |
             grep -vE '^[^:]+:[0-9]+:(extern "C" )?[A-Za-z_]' |
             grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*)')
fi

if ((offences > 0)); then
    echo "layer check: $offences offence(s); the layers, bottom first: ${layers[*]}" >&2
    exit 1
fi
echo "layer check: ok (${layers[*]})"
