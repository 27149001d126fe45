#!/usr/bin/env bash
# Renews the binary-interface baseline under abi/ after a deliberate change
# (see abi/README.md): builds both libraries as the check does, checks
# libbinder_ndk.so against its map and writes abi/<library>.abi.
#
#   scripts/abi-update.sh [build-dir]   (default build/ci-abi)
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/ci/abi-check.sh" --update "$@"
