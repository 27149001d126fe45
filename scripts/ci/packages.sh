# Sourced by the CI scripts: installs with apt-get the Debian packages of a
# list that this machine lacks (through `sudo -n` when not root).
install_missing_packages() {
    local missing=() package status
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        if [[ "$status" != "install ok installed" ]]; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} == 0)); then
        echo "all present: $*"
        return 0
    fi
    echo "installing: ${missing[*]}"
    local as_root=()
    if ((EUID != 0)); then
        as_root=(sudo -n)
    fi
    # Through env, so that sudo's reset environment still has it.
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}
