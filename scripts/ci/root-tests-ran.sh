#!/usr/bin/env bash
# Fails when tests that need root skipped although this runs as root: CI
# runs as root so that the cases with another user (a directory or socket of
# another uid, a peer that setuid()s) are really run. Those tests skip with a
# message that says "needs root"; this looks for it in the output of the last
# ctest run of each build directory given.
#
#   scripts/ci/root-tests-ran.sh build-dir...
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
    echo "root-only tests: not root, nothing to check"
    exit 0
fi
failed=0
for build_dir in "$@"; do
    log="$build_dir/Testing/Temporary/LastTest.log"
    if [[ ! -f "$log" ]]; then
        echo "root-only tests: no test log in $build_dir" >&2
        failed=1
        continue
    fi
    if grep -n "needs root" "$log" >&2; then
        echo "root-only tests: skipped in $build_dir although running as root (lines above)" >&2
        failed=1
    fi
done
exit $failed
