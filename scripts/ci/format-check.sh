#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not as clang-format (with the
# project's .clang-format) would write it, and lists those files. With --fix
# it rewrites them instead.
#
#   scripts/ci/format-check.sh [--fix]
#
# Left out: the checked-in copy of a generated header (device/include), which
# must stay byte for byte what the build generates.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."

fix=0
if [[ "${1:-}" == --fix ]]; then
    fix=1
elif [[ $# -gt 0 ]]; then
    echo "usage: $0 [--fix]" >&2
    exit 2
fi

command -v clang-format >/dev/null || { echo "format check: clang-format is missing" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' | grep -v '^device/include/')
if ((fix)); then
    clang-format -i "${files[@]}"
    echo "format check: ${#files[@]} files formatted"
    exit 0
fi

unformatted=()
for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done
if ((${#unformatted[@]} > 0)); then
    printf 'format check: not as clang-format writes it: %s\n' "${unformatted[@]}" >&2
    echo "format check: run scripts/ci/format-check.sh --fix ($(clang-format --version))" >&2
    exit 1
fi
echo "format check: ok (${#files[@]} files, $(clang-format --version))"
