#!/usr/bin/env bash
# Renews the binary-interface baseline under abi/ after a deliberate change
# (see abi/README.md): builds both libraries as the check does and writes
# abi/<library>.abi and abi/<library>.symbols.
#
#   scripts/abi-update.sh [build-dir]   (default build/ci-abi)
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/ci/abi-check.sh" --update "$@"
