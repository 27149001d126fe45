#!/usr/bin/env bash
# The bash completion and the manual pages of orbatune and orbatune-service:
# valid, in step with each program's --help, and installed where bash and man
# look for them.
#   shell_files_test.sh SOURCE_DIR CLIENT SERVICE BUILD_DIR WORK_DIR
set -euo pipefail

source_dir=$1
client=$2
service=$3
build_dir=$4
work=$5

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Cross-built programs run under the emulator the AArch64 run names, its
# words separated by ';'.
emulator=()
if [[ -n "${ORBATUNE_TEST_EMULATOR:-}" ]]; then
    IFS=';' read -r -a emulator <<<"$ORBATUNE_TEST_EMULATOR"
fi
help_of() {
    "${emulator[@]}" "$1" --help
}

# The first word of each line of a --help section ("Commands:", "Options:..."),
# up to the blank line that ends it.
section_words() {
    awk -v heading="$1" '
        index($0, heading) == 1 { inside = 1; next }
        inside && /^$/ { exit }
        inside { print }
    '
}
long_options() {
    grep -oE -- '--[a-z][a-z-]*' | sort -u
}

# What the completion function offers for the words of a command line, the
# last being the word under completion.
completions() {
    local function_name=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function_name"
    printf '%s\n' "${COMPREPLY[@]}"
}
expect_offered() {
    local what=$1 offered=$2 word
    shift 2
    for word in "$@"; do
        grep -qxF -- "$word" <<<"$offered" || fail "$what does not offer $word (offers: ${offered//$'\n'/ })"
    done
}

client_completion=$source_dir/tools/completion/orbatune
service_completion=$source_dir/tools/completion/orbatune-service
for script in "$client_completion" "$service_completion"; do
    bash -n "$script" || fail "$script is not valid bash"
done
# shellcheck source=/dev/null
source "$client_completion"
# shellcheck source=/dev/null
source "$service_completion"
complete -p orbatune >/dev/null || fail "the completion does not register orbatune"
complete -p orbatune-service >/dev/null || fail "the completion does not register orbatune-service"

client_help=$(help_of "$client")
service_help=$(help_of "$service")
mapfile -t commands < <(section_words "Commands:" <<<"$client_help" | awk '{ print $1 }')
mapfile -t client_options < <(section_words "Options" <<<"$client_help" | long_options)
mapfile -t service_options < <(section_words "Options:" <<<"$service_help" | long_options)
((${#commands[@]} >= 9)) || fail "found only ${#commands[@]} commands in orbatune --help"
((${#client_options[@]} >= 6)) || fail "found only ${#client_options[@]} options in orbatune --help"
((${#service_options[@]} >= 8)) || fail "found only ${#service_options[@]} options in orbatune-service --help"

expect_offered "orbatune <TAB>" "$(completions _orbatune orbatune '')" "${commands[@]}"
expect_offered "orbatune --json <TAB>" "$(completions _orbatune orbatune --json -i lab '')" "${commands[@]}"
expect_offered "orbatune help <TAB>" "$(completions _orbatune orbatune help '')" "${commands[@]}"
expect_offered "orbatune --<TAB>" "$(completions _orbatune orbatune --)" "${client_options[@]}"
expect_offered "orbatune dump --<TAB>" "$(completions _orbatune orbatune dump --)" --all
expect_offered "orbatune dump <TAB>" "$(completions _orbatune orbatune dump '')" configs events
expect_offered "orbatune get<TAB>" "$(completions _orbatune orbatune get)" get-config
mkdir -p "$work/registry-dir"
expect_offered "orbatune --registry <TAB>" \
    "$(completions _orbatune orbatune --registry "$work/registry-")" "$work/registry-dir"
expect_offered "orbatune-service --<TAB>" "$(completions _orbatune_service orbatune-service --)" \
    "${service_options[@]}"
expect_offered "orbatune-service --verbosity <TAB>" \
    "$(completions _orbatune_service orbatune-service --verbosity '')" 0 1 2

# The manual pages name every command and option the help does. In roff a
# '-' is written '\-'.
check_man_page() {
    local page=$1
    shift
    [[ -f "$page" ]] || { fail "no manual page $page"; return; }
    local text word
    text=$(sed 's/\\-/-/g; s/\\f[BIR]//g' "$page")
    for word in "$@"; do
        grep -qF -- "$word" <<<"$text" || fail "$(basename "$page") does not mention $word"
    done
    if command -v groff >/dev/null; then
        local warnings
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
        [[ -z "$warnings" ]] || fail "groff warns about $(basename "$page"): $warnings"
    fi
}
check_man_page "$source_dir/tools/man/orbatune.1" "${commands[@]}" "${client_options[@]}"
check_man_page "$source_dir/tools/man/orbatune-service.1" "${service_options[@]}"

# Installed where bash-completion and man look: share/bash-completion/
# completions/<command> and share/man/man1.
prefix=$work/prefix
rm -rf "$prefix"
cmake --install "$build_dir" --prefix "$prefix" --component orbatune_shell >/dev/null
for installed in share/bash-completion/completions/orbatune \
                 share/bash-completion/completions/orbatune-service \
                 share/man/man1/orbatune.1 share/man/man1/orbatune-service.1; do
    [[ -f "$prefix/$installed" ]] || fail "the install has no $installed"
done

if ((failures > 0)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "completion and manual pages: ${#commands[@]} commands, ${#client_options[@]} + ${#service_options[@]} options checked"
