#!/usr/bin/env bash
# Runs test programs inside a virtual machine that has the kernel's binder
# driver: Debian's stock kernel and its binder_linux.ko, a busybox initramfs
# with the programs and the shared libraries they need, under qemu with
# software emulation.
#
#   scripts/vm/kernel-binder-vm.sh [--work-dir DIR] [--time-limit SECONDS]
#                                  [--test-time-limit SECONDS] PROGRAM...
#
# Each PROGRAM runs once in the guest, without arguments, as root, with
# /dev/binder present; it passes by exiting 0. The downloaded packages and
# what is taken from them are kept in DIR/cache (default build/vm), keyed by
# package version; nothing is installed on this machine but the host tools
# (qemu, xz, zstd, cpio). Exits non-zero when a program fails, when the
# guest runs out of time, or when its summary line is missing.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$repo/scripts/vm"
work_dir="$repo/build/vm"
time_limit=480
test_time_limit=300

usage() {
    sed -n '7,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

programs=()
while (($#)); do
    case $1 in
        --work-dir) work_dir=${2:?--work-dir needs a directory}; shift 2 ;;
        --time-limit) time_limit=${2:?--time-limit needs seconds}; shift 2 ;;
        --test-time-limit) test_time_limit=${2:?--test-time-limit needs seconds}; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "kernel-binder-vm: unknown option $1" >&2; usage ;;
        *) programs+=("$1"); shift ;;
    esac
done
((${#programs[@]})) || usage
for program in "${programs[@]}"; do
    [[ -f "$program" && -x "$program" ]] || {
        echo "kernel-binder-vm: $program is not an executable file" >&2
        exit 2
    }
done

source "$repo/scripts/ci/packages.sh"
install_missing_packages qemu-system-x86 xz-utils zstd cpio python3

mkdir -p "$work_dir/cache"
work_dir=$(cd "$work_dir" && pwd)
cache="$work_dir/cache"

as_root=()
if ((EUID != 0)); then
    as_root=(sudo -n)
fi

# The newest stock 6.1 kernel the package lists offer.
kernel_package=$(apt-cache pkgnames linux-image-6.1.0- |
                 grep -E '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' | sort -V | tail -n 1 || true)
[[ -n "$kernel_package" ]] || {
    echo "kernel-binder-vm: apt-cache offers no linux-image-6.1.0-*-amd64-unsigned" >&2
    exit 1
}

package_version() {
    apt-cache show --no-all-versions "$1" | awk '/^Version:/ { print $2; exit }'
}

# Downloads one package into `dir` and unpacks it into dir/root.
fetch_package() {
    local package=$1 dir=$2
    rm -rf "$dir.partial"
    mkdir -p "$dir.partial/root"
    # apt's download user must be able to write there.
    chmod 0777 "$dir.partial"
    (cd "$dir.partial" && apt-get download -q "$package" </dev/null) || {
        # The lists may be older than the archive.
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
        (cd "$dir.partial" && apt-get download -q "$package" </dev/null)
    }
    # No one else may swap what the guest will boot.
    chmod 0755 "$dir.partial"
    dpkg -x "$dir.partial"/*.deb "$dir.partial/root"
}

kernel_version=$(package_version "$kernel_package")
kernel_dir="$cache/${kernel_package}_${kernel_version}"
if [[ ! -f "$kernel_dir/vmlinux" || ! -f "$kernel_dir/binder_linux.ko" ]]; then
    echo "kernel-binder-vm: fetching $kernel_package $kernel_version"
    fetch_package "$kernel_package" "$kernel_dir"
    unpacked="$kernel_dir.partial/root"
    module=$(find "$unpacked/lib/modules" -name 'binder_linux.ko*' | head -n 1)
    [[ -n "$module" ]] || { echo "kernel-binder-vm: $kernel_package has no binder_linux.ko" >&2; exit 1; }
    case $module in
        *.ko) cp "$module" "$kernel_dir.partial/binder_linux.ko" ;;
        *.ko.xz) xz -dc "$module" >"$kernel_dir.partial/binder_linux.ko" ;;
        *.ko.zst) zstd -dcq "$module" >"$kernel_dir.partial/binder_linux.ko" ;;
        *) echo "kernel-binder-vm: cannot unpack $module" >&2; exit 1 ;;
    esac
    python3 "$here/extract-vmlinux.py" "$unpacked"/boot/vmlinuz-* "$kernel_dir.partial/vmlinux"
    rm -rf "$unpacked"
    rm -rf "$kernel_dir"
    mv "$kernel_dir.partial" "$kernel_dir"
fi

busybox_version=$(package_version busybox-static)
busybox_dir="$cache/busybox-static_${busybox_version}"
if [[ ! -f "$busybox_dir/busybox" ]]; then
    echo "kernel-binder-vm: fetching busybox-static $busybox_version"
    fetch_package busybox-static "$busybox_dir"
    cp "$busybox_dir.partial/root/bin/busybox" "$busybox_dir.partial/busybox"
    rm -rf "$busybox_dir.partial/root" "$busybox_dir"
    mv "$busybox_dir.partial" "$busybox_dir"
fi

# The initramfs, made anew each run: the programs change between runs.
root="$work_dir/root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,tests,lib/modules}
cp "$busybox_dir/busybox" "$root/bin/busybox"
cp "$kernel_dir/binder_linux.ko" "$root/lib/modules/binder_linux.ko"
cp "$here/guest-init.sh" "$root/init"
chmod 0755 "$root/init"
echo "$test_time_limit" >"$root/etc/test-time-limit"
copy_with_path() {
    mkdir -p "$root$(dirname "$1")"
    cp -L "$1" "$root$1"
}
for program in "${programs[@]}"; do
    cp "$program" "$root/tests/"
    # The libraries (`name => /path`) and the loader (a line that is a path).
    while read -r library; do
        [[ -e "$root$library" ]] || copy_with_path "$library"
    done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
done
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work_dir/initramfs.cpio"

echo "kernel-binder-vm: booting $kernel_package $kernel_version under emulation" \
     "(limit ${time_limit}s, ${test_time_limit}s per program)"
log="$work_dir/guest.log"
started=$SECONDS
status=0
timeout -k 10 "$time_limit" qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu max -smp 2 -m 1G -nographic -no-reboot -nic none \
    -kernel "$kernel_dir/vmlinux" -initrd "$work_dir/initramfs.cpio" \
    -append "console=ttyS0 panic=-1 loglevel=4 rdinit=/init" \
    </dev/null 2>&1 | tr -d '\r' | tee "$log" || status=${PIPESTATUS[0]}
echo "kernel-binder-vm: the guest ran for $((SECONDS - started))s"

if ((status == 124 || status == 137)); then
    echo "kernel-binder-vm: FAILED: the guest did not finish within ${time_limit}s" >&2
    exit 1
fi
summary=$(grep -a '^BINDER-VM-SUMMARY:' "$log" | tail -n 1 || true)
if [[ -z "$summary" ]]; then
    echo "kernel-binder-vm: FAILED: the guest printed no summary line (qemu exit $status)" >&2
    exit 1
fi
echo "kernel-binder-vm: guest summary: $summary"
if [[ "$summary" != *"result=ok"* ]]; then
    echo "kernel-binder-vm: FAILED: a program failed in the guest" >&2
    exit 1
fi
if ((status != 0)); then
    echo "kernel-binder-vm: FAILED: qemu exited with $status" >&2
    exit 1
fi
