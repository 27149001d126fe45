#!/usr/bin/env bash
# Runs test programs inside a virtual machine that has the kernel's binder
# driver: Debian's stock kernel and its binder_linux.ko, a busybox initramfs
# with the programs and the shared libraries they need, under qemu with
# software emulation.
#
#   scripts/vm/kernel-binder-vm.sh [--work-dir DIR] [--bin-dir DIR]
#       [--time-limit SECONDS] [--test-time-limit SECONDS]
#       [--servicemanager PROGRAM] [--manifest FILE]... [--run 'RUN']... [PROGRAM]...
#
# A RUN is `[NAME=VALUE]... PROGRAM [ARGUMENT]...`, words separated by
# spaces: the program runs once in the guest, as root, with /dev/binder,
# that environment and those arguments, and passes by exiting 0. A bare
# PROGRAM is a run without arguments; a manifest holds one run a line (`#`
# starts a comment). An argument `@PATH` is a file of this machine that goes
# into the guest too, passed as its path there; the guest's PATH has every
# program and such file. A relative path is looked for in the --bin-dir
# (default: the current directory), then in the current directory, then in
# the source tree.
#
# Before the first run whose environment has BINDER_HOST_TRANSPORT=kernel,
# the guest starts the service manager (--servicemanager; default
# BIN-DIR/runtime/servicemanager/binder_host_servicemanager) and waits until
# it says it serves; it serves every later run. Lines a program prints that
# begin with `BINDER-VM-FIGURE:` are printed again after the summary.
#
# The downloaded packages and what is taken from them are kept in DIR/cache
# (default build/vm), keyed by package version; nothing is installed on this
# machine but the host tools (qemu, xz, zstd, cpio). Exits non-zero when a
# run fails, when the guest runs out of time, or when its summary line is
# missing.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$repo/scripts/vm"
work_dir="$repo/build/vm"
bin_dir=$PWD
time_limit=480
test_time_limit=300
servicemanager=""

usage() {
    sed -n '7,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
die() {
    echo "kernel-binder-vm: $*" >&2
    exit 2
}

runs=()
add_manifest() {
    local line
    [[ -f "$1" ]] || die "no manifest $1"
    while IFS= read -r line || [[ -n "$line" ]]; do
        line=${line%%#*}
        [[ "$line" =~ [^[:space:]] ]] && runs+=("$line")
    done <"$1"
}
while (($#)); do
    case $1 in
        --work-dir) work_dir=${2:?--work-dir needs a directory}; shift 2 ;;
        --bin-dir) bin_dir=${2:?--bin-dir needs a directory}; shift 2 ;;
        --time-limit) time_limit=${2:?--time-limit needs seconds}; shift 2 ;;
        --test-time-limit) test_time_limit=${2:?--test-time-limit needs seconds}; shift 2 ;;
        --servicemanager) servicemanager=${2:?--servicemanager needs a program}; shift 2 ;;
        --manifest) add_manifest "${2:?--manifest needs a file}"; shift 2 ;;
        --run) runs+=("${2:?--run needs a program}"); shift 2 ;;
        -h|--help) usage ;;
        -*) echo "kernel-binder-vm: unknown option $1" >&2; usage ;;
        *) runs+=("$1"); shift ;;
    esac
done
((${#runs[@]})) || usage
[[ -d "$bin_dir" ]] || die "--bin-dir $bin_dir is not a directory"
bin_dir=$(cd "$bin_dir" && pwd)

# A host path of a run, as the file it names.
resolve() {
    if [[ "$1" == /* ]]; then
        echo "$1"
    elif [[ -e "$bin_dir/$1" ]]; then
        echo "$bin_dir/$1"
    elif [[ -e "$PWD/$1" || ! -e "$repo/$1" ]]; then
        echo "$PWD/$1"
    else
        echo "$repo/$1"
    fi
}

# Every file that goes into the guest's /tests, by its name there. Two
# files of one name would overwrite each other.
declare -A guest_files=()
add_guest_file() {
    local path=$1 name=${1##*/}
    [[ -f "$path" ]] || die "$path is not a file"
    if [[ -n "${guest_files[$name]:-}" && "${guest_files[$name]}" != "$path" ]]; then
        die "two files named $name: ${guest_files[$name]} and $path"
    fi
    guest_files[$name]=$path
}

# The guest's list of runs: `label<TAB>needs-servicemanager<TAB>words`, each
# word single-quoted for the guest's shell.
quote() {
    local q="'\\''"
    printf "'%s'" "${1//\'/$q}"
}
guest_runs=""
needs_servicemanager=0
index=0
for run in "${runs[@]}"; do
    read -r -a words <<<"$run"
    command="" program="" kernel=0
    for word in "${words[@]}"; do
        if [[ -z "$program" && "$word" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
            [[ "$word" == BINDER_HOST_TRANSPORT=kernel ]] && kernel=1
            command+=" $(quote "$word")"
        elif [[ -z "$program" ]]; then
            program=$(resolve "$word")
            [[ -f "$program" && -x "$program" ]] || die "$program is not an executable file"
            add_guest_file "$program"
            command+=" $(quote "/tests/${program##*/}")"
        elif [[ "$word" == @* ]]; then
            file=$(resolve "${word#@}")
            add_guest_file "$file"
            command+=" $(quote "/tests/${file##*/}")"
        else
            command+=" $(quote "$word")"
        fi
    done
    [[ -n "$program" ]] || die "the run '$run' names no program"
    index=$((index + 1))
    ((kernel)) && needs_servicemanager=1
    guest_runs+="$index:${program##*/}"$'\t'"$kernel"$'\t'"${command# }"$'\n'
done
if ((needs_servicemanager)); then
    servicemanager=$(resolve "${servicemanager:-runtime/servicemanager/binder_host_servicemanager}")
    [[ -f "$servicemanager" && -x "$servicemanager" ]] ||
        die "a run uses the kernel transport, but $servicemanager is not an executable file (--servicemanager)"
    [[ "${servicemanager##*/}" == binder_host_servicemanager ]] ||
        die "the service manager must be named binder_host_servicemanager, not ${servicemanager##*/}"
    add_guest_file "$servicemanager"
fi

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
printf '%s' "$guest_runs" >"$root/etc/runs"
is_elf() {
    [[ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" == '177ELF' ]]
}
# Without their debug information: the initramfs is unpacked into the
# guest's memory at every boot, and nothing there reads it.
copy_stripped() {
    if is_elf "$1" && command -v strip >/dev/null; then
        strip --strip-debug -o "$2" "$1"
    else
        cp -L "$1" "$2"
    fi
}
copy_with_path() {
    mkdir -p "$root$(dirname "$1")"
    copy_stripped "$1" "$root$1"
}
for name in "${!guest_files[@]}"; do
    file=${guest_files[$name]}
    copy_stripped "$file" "$root/tests/$name"
    chmod --reference="$file" "$root/tests/$name"
    is_elf "$file" || continue
    # The libraries (`name => /path`) and the loader (a line that is a path),
    # at the paths the program's run path names.
    while read -r library; do
        [[ -e "$root$library" ]] || copy_with_path "$library"
    done < <(ldd "$file" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
done
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work_dir/initramfs.cpio"

echo "kernel-binder-vm: booting $kernel_package $kernel_version under emulation" \
     "(limit ${time_limit}s, ${test_time_limit}s per run, ${#runs[@]} runs)"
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
# Each run's end, with what googletest counted in it.
awk '
    /^binder-vm: running / { tests = "" }
    /^\[  PASSED  \] [0-9]+ test/ { tests = tests " passed " $4 }
    /^\[  SKIPPED \] [0-9]+ test/ { tests = tests ", skipped " $4 }
    /^\[  FAILED  \] [0-9]+ test/ { tests = tests ", FAILED " $4 }
    /^binder-vm: .* exited with [0-9]+ after/ {
        printf "  %-30s exit %s after %s%s\n", $2, $5, $7, (tests == "" ? "" : ";" tests)
    }
' "$log"
figures=$(grep -a '^BINDER-VM-FIGURE:' "$log" | sed 's/^BINDER-VM-FIGURE: */  /' || true)
if [[ -n "$figures" ]]; then
    echo "kernel-binder-vm: figures of this boot, under software emulation (they show the"
    echo "  paths work and compare them within one run; they say nothing of a real machine's speed):"
    echo "$figures"
fi
if [[ "$summary" != *"result=ok"* ]]; then
    echo "kernel-binder-vm: FAILED: a run failed in the guest" >&2
    exit 1
fi
if ((status != 0)); then
    echo "kernel-binder-vm: FAILED: qemu exited with $status" >&2
    exit 1
fi
