#!/usr/bin/env bash
# Builds the benchmark suite in a Release build and runs one short pass of
# every benchmark that fits the machine's CPUs (a placement that needs more
# is left out with a line saying so), a short pass of the instruction-count
# mode without valgrind, then the summary over it. Fails when the suite does
# not build, a benchmark reports an error, or a run does not finish; no
# figure is judged (a pass this short measures nothing).
#
#   scripts/ci/bench-smoke.sh [build-dir]     (default build/ci-bench)
#
# Environment: ORBATUNE_JOBS (parallel build jobs, default 8).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build_dir=${1:-build/ci-bench}
jobs=${ORBATUNE_JOBS:-8}
run_timeout_seconds=600

cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DORBATUNE_BUILD_BENCHMARKS=ON -DORBATUNE_BUILD_TESTS=OFF -DORBATUNE_BUILD_TOOLS=OFF
cmake --build "$build_dir" --target orbatune_bench -j "$jobs"

results="$build_dir/bench-smoke.json"
rm -f "$results"
timeout --kill-after=10 "$run_timeout_seconds" "$build_dir/bench/orbatune_bench" \
    --orbatune_quick --benchmark_min_time=0.01 \
    --benchmark_out="$results" --benchmark_out_format=json

python3 - "$results" <<'PY'
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    rows = json.load(f)["benchmarks"]
failed = [r for r in rows if r.get("error_occurred")]
for r in failed:
    print(f"FAILED {r['name']}: {r.get('error_message', 'error')}")
print(f"bench smoke: {len(rows)} benchmarks run, {len(failed)} with errors")
sys.exit(1 if failed or not rows else 0)
PY
# The calls the callgrind run of scripts/bench counts, here uncounted: that
# the mode runs through, service process and raw peer included.
timeout --kill-after=10 "$run_timeout_seconds" "$build_dir/bench/orbatune_bench" \
    --orbatune_instructions=100 >/dev/null

python3 bench/summary.py "$results" --instructions-skipped "not counted in the smoke pass" >/dev/null
