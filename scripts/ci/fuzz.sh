#!/usr/bin/env bash
# Builds every fuzzer with the fuzz preset (clang++; ORBATUNE_BUILD_FUZZERS=ON
# alone instruments the libraries too; the sanitizers are added) and runs each for
# a bounded time, all at once: the project's fuzzers and the example
# service's, which users' fuzzers are made like.
# Fails when any of them reports a crash, a leak, a timeout, an out-of-memory
# or any sanitizer finding. The checked-in corpus fuzz/corpus/<name>/ seeds
# each run; what the run adds stays in the build directory.
#
#   scripts/ci/fuzz.sh [build-dir]      (default build/ci-fuzz)
#
# Environment:
#   ORBATUNE_FUZZ_SECONDS  time per fuzzer (default 60)
#   ORBATUNE_JOBS          parallel build jobs (default 8)
#
# A fault's input is left as <build-dir>/fuzz-work/<name>/<kind>-<sha1>: copy
# it into fuzz/corpus/<name>/ so that the corpus replay (ctest -R '^fuzz\.')
# keeps it fixed, and replay it alone with
#   <build-dir>/fuzz/<name>_fuzzer <file>
# The example service's fuzzer is <build-dir>/examples/orbatune-example-service-fuzzer;
# its faults go to fuzz/corpus/dispatch/, which its test replays.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build_dir=${1:-build/ci-fuzz}
seconds=${ORBATUNE_FUZZ_SECONDS:-60}
jobs=${ORBATUNE_JOBS:-8}

for tool in clang clang++ cmake ninja; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake --preset fuzz -B "$build_dir"
cmake --build "$build_dir" -j "$jobs"

mapfile -t fuzzers < <(find "$build_dir/fuzz" -maxdepth 1 -type f -name '*_fuzzer' -perm -u+x |
    sed 's|.*/||; s|_fuzzer$||' | sort)
if ((${#fuzzers[@]} == 0)); then
    echo "no fuzzers were built in $build_dir/fuzz" >&2
    exit 1
fi
declare -A binary
for name in "${fuzzers[@]}"; do binary[$name]=$build_dir/fuzz/${name}_fuzzer; done
# The example service's fuzzer, made by orbatune_add_service_fuzzer.
example_fuzzer=$build_dir/examples/orbatune-example-service-fuzzer
[[ -x "$example_fuzzer" ]] || { echo "the example service's fuzzer was not built" >&2; exit 1; }
fuzzers+=(example_service)
binary[example_service]=$example_fuzzer

# Some kernels map memory where clang 14's AddressSanitizer does not expect it
# and it then fails at start; without address randomisation it works. A
# one-input run of the first fuzzer tells which is needed here.
prefix=()
probe_input=$(mktemp)
trap 'rm -f "$probe_input"' EXIT
if ! "${binary[${fuzzers[0]}]}" -runs=1 "$probe_input" >/dev/null 2>&1; then
    if setarch "$(uname -m)" -R "${binary[${fuzzers[0]}]}" -runs=1 "$probe_input" \
            >/dev/null 2>&1; then
        prefix=(setarch "$(uname -m)" -R)
        echo "sanitizers need address randomisation off here: running under setarch -R"
    else
        echo "${fuzzers[0]}_fuzzer does not start:" >&2
        "${binary[${fuzzers[0]}]}" -runs=1 "$probe_input" 2>&1 | tail -n 20 >&2
        exit 1
    fi
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
work=$build_dir/fuzz-work
pids=()
for name in "${fuzzers[@]}"; do
    dir=$work/$name
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
             -print_final_stats=1 -artifact_prefix="$dir/")
    # The socket fuzzer speaks the frame parser's stream; the example
    # service's fuzzer the dispatch fuzzer's input, and its service prints
    # every event to standard output, which is closed.
    dict=fuzz/dict/$name.dict
    seeds=fuzz/corpus/$name
    [[ "$name" == socket ]] && dict=fuzz/dict/frame.dict
    if [[ "$name" == example_service ]]; then
        dict=fuzz/dict/dispatch.dict
        seeds=fuzz/corpus/dispatch
        options+=(-close_fd_mask=1)
    fi
    [[ -f "$dict" ]] && options+=(-dict="$dict")
    # New inputs go to the first directory; the checked-in corpus is only read.
    # The outer timeout only guards against a fuzzer that hangs on exit.
    timeout --kill-after=30 $((seconds + 300)) \
        "${prefix[@]}" "${binary[$name]}" "${options[@]}" \
        "$dir/corpus" "$seeds" >"$dir/log" 2>&1 &
    pids+=($!)
done
echo "running ${#fuzzers[@]} fuzzers for ${seconds}s each: ${fuzzers[*]}"

failed=0
for i in "${!fuzzers[@]}"; do
    name=${fuzzers[$i]}
    dir=$work/$name
    status=0
    wait "${pids[$i]}" || status=$?
    # "no interesting inputs" means the code under test is not instrumented.
    findings=$(grep -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed|ALARM: working on the last Unit|out-of-memory|no interesting inputs were found' \
        "$dir/log" | head -n 5 || true)
    artifacts=$(find "$dir" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) |
        grep -v slow-unit || true)
    summary=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" | tail -n 1 | sed 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*//')
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    if ((status != 0)) || [[ -n "$findings" || -n "$artifacts" ]]; then
        failed=$((failed + 1))
        echo "FAIL $name (exit $status)"
        [[ -n "$findings" ]] && echo "$findings" | sed 's/^/    /'
        [[ -n "$artifacts" ]] && echo "$artifacts" | sed 's/^/    input: /'
        echo "    log: $dir/log (last lines below)"
        tail -n 40 "$dir/log" | sed 's/^/    | /'
    else
        echo "ok   $name: ${runs:-?} runs, $summary"
    fi
done

if ((failed > 0)); then
    echo "$failed of ${#fuzzers[@]} fuzzers found faults" >&2
    exit 1
fi
echo "all ${#fuzzers[@]} fuzzers ran ${seconds}s clean"
