#!/usr/bin/env bash
# scripts/ci/layer-check.sh finds what it is there to find: on copies of the
# runtime's sources with one fault each, it fails and names the fault.
#
#   layer_check_test.sh <source-dir>
set -euo pipefail

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0

# expect_offence <name> <expected message> <command that breaks the copy>
expect_offence() {
    local name=$1 expected=$2
    shift 2
    local copy=$work/$name
    mkdir -p "$copy/runtime"
    cp -r "$source_dir/runtime/src" "$source_dir/runtime/libbinder_ndk.map.txt" "$copy/runtime/"
    (cd "$copy/runtime/src" && "$@")
    local output status=0
    output=$(bash "$source_dir/scripts/ci/layer-check.sh" "$copy" 2>&1) || status=$?
    if ((status == 0)); then
        echo "FAIL $name: the check passed"
        failures=$((failures + 1))
    elif ! grep -qF -- "$expected" <<<"$output"; then
        echo "FAIL $name: no '$expected' in:"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# append <file> <line>...
append() {
    local file=$1
    shift
    printf '%s\n' "$@" >>"$file"
}

# include_stray <file>: a header in a folder of runtime/src that is no layer,
# and an include of it.
include_stray() {
    mkdir stray
    : >stray/Stray.h
    append "$1" '#include "stray/Stray.h"'
}

expect_offence parcel_includes_binder \
    "parcel includes binder/LocalBinder.h of binder, a layer above it" \
    append parcel/Parcel.cpp '#include "binder/LocalBinder.h"'
expect_offence seam_includes_socket \
    "transport includes transport/socket/Frame.h of transport/socket, a layer above it" \
    append transport/Transport.h '#include "transport/socket/Frame.h"'
expect_offence base_includes_status \
    "base includes status/Fatal.h of status, a layer above it" \
    append base/Log.cpp '  #  include "status/Fatal.h"'
expect_offence include_of_no_layer \
    "includes stray/Stray.h, which is in no layer" \
    include_stray trace/TraceLine.cpp
expect_offence core_calls_its_c_api \
    "calls the exported C API (AIBinder_incStrong(binder);)" \
    append parcel/Parcel.cpp 'void f(AIBinder* binder) {' '    AIBinder_incStrong(binder);' '}'
expect_offence layer_folder_missing \
    "no folder runtime/src/object" \
    rm -r object

if ((failures > 0)); then
    echo "$failures case(s) failed"
    exit 1
fi
echo "layer check test: all cases caught"
