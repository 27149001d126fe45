#!/usr/bin/env bash
# What each fuzzer reached of the code it targets: replays the corpus of a
# fuzz run (scripts/ci/fuzz.sh, with the checked-in corpus) through the
# fuzzers' plain-main builds instrumented for clang's source coverage, and
# prints per target file the share of lines and branches run, then the lines
# of that file that no input reached (for most targets, the failure paths
# still unexercised).
#
#   scripts/fuzz-coverage.sh [fuzz-build-dir] [coverage-build-dir]
#       (defaults build/ci-fuzz and build/fuzz-coverage)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
fuzz_build=${1:-build/ci-fuzz}
build_dir=${2:-build/fuzz-coverage}
jobs=${ORBATUNE_JOBS:-8}
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
llvmcov=$(command -v llvm-cov-14 || command -v llvm-cov)

# The code each fuzzer is aimed at: files, and a pattern of the functions in
# them (matched against their symbol names).
declare -A files=(
    [frame]="runtime/src/transport/socket/FrameReader.cpp"
    [parcel]="runtime/src/parcel/Parcel.cpp runtime/src/parcel/ParcelApi.cpp runtime/src/status/Status.cpp"
    [records]="src/ConfigsAidl.cpp src/StatusAidl.cpp"
    [dispatch]="src/ITarvoAidlInterface.cpp runtime/src/binder/Dispatch.cpp"
    [proxy]="src/ITarvoAidlInterface.cpp"
    [socket]="runtime/src/transport/socket/SocketConnection.cpp runtime/src/transport/socket/FrameReader.cpp"
)
declare -A functions=(
    [frame]="FrameReader|negotiateVersion"
    [parcel]="[Rr]ead|StatusHeader|AStatus|Status"
    [records]="readFromParcel|writeToParcel"
    [dispatch]="dispatch|onTransact|writeReply|callClass|tokenMatches|serveDump"
    [proxy]="BpTarvoAidlInterface|transactOnce|readPresentRecord"
    [socket]="readAvailable|handle[A-Z]|import|fillParcel|serve|sendReply|break|tearDown|protocolError|FrameReader"
)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DORBATUNE_SANITIZE= \
    -DORBATUNE_BUILD_TESTS=ON -DORBATUNE_BUILD_TOOLS=OFF \
    -DORBATUNE_BUILD_BENCHMARKS=OFF -DORBATUNE_BUILD_FUZZERS=OFF >/dev/null

for name in $(printf '%s\n' "${!files[@]}" | sort); do
    replay=${name}_fuzzer_replay
    if ! cmake --build "$build_dir" -j "$jobs" --target "$replay" >/dev/null 2>&1; then
        echo "== $name: no replay build in this tree"
        continue
    fi
    binary=$(find "$build_dir" -name "$replay" -type f -perm -u+x -print -quit)
    corpora=("fuzz/corpus/$name")
    [[ -d "$fuzz_build/fuzz-work/$name/corpus" ]] && corpora+=("$fuzz_build/fuzz-work/$name/corpus")
    raw=$build_dir/profiles/$name
    rm -rf "$raw"
    mkdir -p "$raw"
    LLVM_PROFILE_FILE="$raw/%p.profraw" "$binary" "${corpora[@]}" >/dev/null 2>&1
    "$profdata" merge -sparse "$raw"/*.profraw -o "$raw.profdata"
    # The project's shared libraries the replay loads carry coverage of their
    # own; the others must stay out, or their copies of a function (the
    # frame fuzzer compiles the transport's parser itself) hide the counts.
    objects=("$binary")
    for needed in $(readelf -d -W "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p'); do
        library=$(find "$build_dir/runtime" "$build_dir/src" -name "$needed" -type f -print -quit)
        [[ -n "$library" ]] && objects+=(-object "$library")
    done
    read -r -a sources <<<"${files[$name]}"
    sources=("${sources[@]/#/$PWD/}")
    echo "== $name: $(find "${corpora[@]}" -type f | wc -l) inputs; functions /${functions[$name]}/ of ${files[$name]}"
    "$llvmcov" report "${objects[@]}" -instr-profile="$raw.profdata" \
        -show-region-summary=false "${sources[@]}" 2>/dev/null | sed 's/^/    /'
    echo "    lines of those functions that no input ran:"
    # Line counts from lcov, where all instances of a template are merged;
    # function extents from the JSON export.
    "$llvmcov" export "${objects[@]}" -instr-profile="$raw.profdata" -format=lcov \
        "${sources[@]}" >"$raw.lcov" 2>/dev/null
    "$llvmcov" export "${objects[@]}" -instr-profile="$raw.profdata" -format=text \
        "${sources[@]}" >"$raw.json" 2>/dev/null
    python3 - "$raw.lcov" "$raw.json" "${functions[$name]}" <<'PYTHON'
import json, re, sys
lcov_path, json_path, pattern = sys.argv[1], sys.argv[2], re.compile(sys.argv[3])
extents = {}
for function in json.load(open(json_path))["data"][0]["functions"]:
    if pattern.search(function["name"]):
        for region in function["regions"]:
            # region: line start, column start, line end, column end, count, file index, ...
            extents.setdefault(function["filenames"][region[5]], []).append((region[0], region[2]))
current = None
for line in open(lcov_path):
    line = line.strip()
    if line.startswith("SF:"):
        current = line[3:]
        source = open(current).read().splitlines()
    elif line.startswith("DA:") and current is not None:
        number, count = (int(x) for x in line[3:].split(",")[:2])
        if count == 0 and any(a <= number <= b for a, b in extents.get(current, [])):
            print("    %s:%d  %s" % (current.rsplit("/", 1)[-1], number, source[number - 1].strip()))
PYTHON
done
