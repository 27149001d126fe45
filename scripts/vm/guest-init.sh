#!/bin/busybox sh
# The guest's init: mounts the kernel's file systems, loads the binder
# driver, runs each run of /etc/runs with a time limit (starting the service
# manager before the first that uses the kernel transport) and prints one
# summary line that the host reads, then powers the machine off.
#
# /etc/runs has a line per run: `label<TAB>needs-servicemanager<TAB>words`,
# the words quoted for this shell by the host.
/bin/busybox --install -s /bin
export PATH=/tests:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp && mount -t tmpfs tmpfs /tmp
export TMPDIR=/tmp
# The console is a log, not a terminal.
export GTEST_COLOR=no

per_test_limit=$(cat /etc/test-time-limit)
tab=$(printf '\t')
passed=0
failed=0
failures=""
servicemanager_pid=""

# Starts the service manager and waits until it writes "ready" to the pipe
# it was given, with a bound: one that fails to start fails the run. A run
# before may have been the context manager itself: the driver frees that
# place a moment after the process ends, so a manager that could not take it
# is tried again, a few times.
start_servicemanager() {
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        rm -f /tmp/servicemanager-ready
        mkfifo /tmp/servicemanager-ready
        echo "binder-vm: starting binder_host_servicemanager"
        binder_host_servicemanager --device /dev/binder --ready-fd 4 \
            4>/tmp/servicemanager-ready </dev/null &
        servicemanager_pid=$!
        ready=$(timeout 60 cat /tmp/servicemanager-ready)
        if [ "$ready" = ready ]; then
            echo "binder-vm: the service manager serves (pid $servicemanager_pid)"
            return 0
        fi
        kill -KILL "$servicemanager_pid" 2>/dev/null
        wait "$servicemanager_pid"
        echo "binder-vm: the service manager did not become ready (exit $?, attempt $attempt)"
        sleep 0.5
    done
    return 1
}

# Alive and not a zombie (kill -0 succeeds on one that is not reaped yet).
servicemanager_serves() {
    [ -n "$servicemanager_pid" ] && [ -r "/proc/$servicemanager_pid/stat" ] &&
        [ "$(cut -d ' ' -f 3 "/proc/$servicemanager_pid/stat")" != Z ]
}

if ! insmod /lib/modules/binder_linux.ko devices=binder; then
    echo "binder-vm: loading binder_linux.ko failed"
    failed=1
    failures=" binder_linux.ko"
elif [ ! -c /dev/binder ]; then
    echo "binder-vm: the module is loaded but /dev/binder is missing"
    failed=1
    failures=" /dev/binder"
else
    echo "binder-vm: /dev/binder is $(stat -c '%t:%T' /dev/binder) (major:minor, hex)"
    while IFS="$tab" read -r label kernel words <&3; do
        if [ "$kernel" = 1 ] && ! servicemanager_serves; then
            if [ -n "$servicemanager_pid" ]; then
                echo "binder-vm: the service manager (pid $servicemanager_pid) has stopped"
                wait "$servicemanager_pid"
                echo "binder-vm: it exited with $?"
            fi
            if ! start_servicemanager; then
                failed=$((failed + 1))
                failures="$failures $label=no-servicemanager"
                servicemanager_pid=""
                continue
            fi
        fi
        echo "binder-vm: running $label (limit ${per_test_limit}s): $words"
        started=$(date +%s)
        eval "timeout $per_test_limit env $words" </dev/null
        status=$?
        echo "binder-vm: $label exited with $status after $(($(date +%s) - started))s"
        if [ "$status" -eq 0 ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            failures="$failures $label=$status"
        fi
    done 3</etc/runs
    if [ -n "$servicemanager_pid" ]; then
        if servicemanager_serves; then
            kill -TERM "$servicemanager_pid"
        else
            # It served the runs that needed it, but stopped on its own.
            echo "binder-vm: the service manager stopped before the last run ended"
            failed=$((failed + 1))
            failures="$failures binder_host_servicemanager"
        fi
    fi
fi
if [ "$failed" -eq 0 ]; then
    echo "BINDER-VM-SUMMARY: passed=$passed failed=0 result=ok"
else
    echo "BINDER-VM-SUMMARY: passed=$passed failed=$failed result=failed failures:$failures"
fi
sync
poweroff -f
# poweroff needs ACPI; a reset ends qemu too (-no-reboot).
reboot -f
