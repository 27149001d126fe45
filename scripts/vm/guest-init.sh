#!/bin/busybox sh
# The guest's init: mounts the kernel's file systems, loads the binder
# driver, runs every program in /tests with a time limit and prints one
# summary line that the host reads, then powers the machine off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp && mount -t tmpfs tmpfs /tmp

per_test_limit=$(cat /etc/test-time-limit)
passed=0
failed=0
failures=""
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
    for test in /tests/*; do
        name=${test##*/}
        echo "binder-vm: running $name (limit ${per_test_limit}s)"
        timeout "$per_test_limit" "$test"
        status=$?
        echo "binder-vm: $name exited with $status"
        if [ "$status" -eq 0 ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            failures="$failures $name=$status"
        fi
    done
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
