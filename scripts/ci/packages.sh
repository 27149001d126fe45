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

# Fetches Debian packages built for another architecture (a cross build's
# libraries) and unpacks them under `root`, without installing them into
# this machine:
#   unpack_foreign_packages <root> <arch> <package>...
# The architecture is added to dpkg's list first when it is missing, so that
# apt knows its package lists.
unpack_foreign_packages() {
    local root=$1 arch=$2
    shift 2
    local as_root=()
    if ((EUID != 0)); then
        as_root=(sudo -n)
    fi
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "adding the $arch architecture to dpkg"
        "${as_root[@]}" dpkg --add-architecture "$arch"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
    fi
    local downloads
    downloads=$(mktemp -d)
    # apt's download user must be able to write there.
    chmod 0777 "$downloads"
    local package
    for package in "$@"; do
        (cd "$downloads" && apt-get download -q "$package:$arch" </dev/null) || {
            # The lists may be older than the archive.
            "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
            (cd "$downloads" && apt-get download -q "$package:$arch" </dev/null)
        }
    done
    mkdir -p "$root"
    local deb
    for deb in "$downloads"/*.deb; do
        dpkg -x "$deb" "$root"
    done
    rm -rf "$downloads"
}
