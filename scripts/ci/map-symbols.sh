#!/usr/bin/env bash
# Reads the export list of libbinder_ndk.so, runtime/libbinder_ndk.map.txt,
# the one place it is kept: the linker takes it as the version script, the
# device-build check takes its NDK nodes from it and the binary-interface
# check holds the built library to it.
#
#   scripts/ci/map-symbols.sh [map]          "<node> <symbol>" for every global
#                                            symbol, sorted
#   scripts/ci/map-symbols.sh --nodes [map]  the version nodes, in map order
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
what=symbols
if [[ "${1:-}" == "--nodes" ]]; then
    what=nodes
    shift
fi
map=${1:-runtime/libbinder_ndk.map.txt}
[[ -f "$map" ]] || { echo "no version script $map" >&2; exit 1; }

# A wildcard in a global scope would export whatever happens to match it, so
# the list would no longer say what is exported: it is refused.
awk -v what="$what" '
    /^[[:space:]]*#/ { next }
    /^[A-Za-z0-9_]+[[:space:]]*\{/ {
        node = $1; sub(/\{.*/, "", node); scope = ""
        if (what == "nodes") print node
        next
    }
    /^[[:space:]]*\}/ { node = ""; next }
    /^[[:space:]]*global:/ { scope = "global"; next }
    /^[[:space:]]*local:/ { scope = "local"; next }
    node != "" && scope == "global" {
        line = $0
        sub(/#.*/, "", line)
        gsub(/[[:space:];]/, "", line)
        if (line == "") next
        if (line ~ /[*?\[]/) { print "wildcard in the global scope of " node ": " line > "/dev/stderr"; failed = 1; exit 1 }
        if (what == "symbols") print node, line
    }
    END { if (failed) exit 1 }
' "$map" | if [[ "$what" == symbols ]]; then LC_ALL=C sort -u; else cat; fi
