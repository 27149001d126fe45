#!/bin/sh
# The demo's calls (scripts/demo) in the VM, on whichever transport the
# environment chooses: starts the example service, calls every operation
# (and two that fail) with the command-line client, checks what they print,
# stops the service and checks that its name is gone. Written for busybox.
#
#   guest-orbatune.sh ORBATUNE-SERVICE ORBATUNE
#
# Exits 0 when everything behaved as in the demo.
set -u
service=${1:?the example service}
client=${2:?the command-line client}
log=/tmp/orbatune-service.log
service_pid=""

fail() {
    echo "guest-orbatune: FAILED: $*"
    if [ -f "$log" ]; then
        sed 's/^/  service log: /' "$log"
    fi
    if [ -n "$service_pid" ]; then
        kill -KILL "$service_pid" 2>/dev/null
    fi
    exit 1
}

# expect STATUS ARGUMENT...: runs the client, shows what it printed and
# checks its exit status; what it printed stays in $out.
expect() {
    want=$1
    shift
    echo "\$ orbatune $*"
    out=$("$client" "$@" 2>&1)
    status=$?
    printf '%s\n' "$out" | sed 's/^/  /'
    [ "$status" -eq "$want" ] || fail "orbatune $* exited with $status, expected $want"
}

# printed TEXT: the last client's output holds TEXT.
printed() {
    case $out in
        *"$1"*) ;;
        *) fail "orbatune did not print '$1'" ;;
    esac
}

# logged TEXT: the service logs TEXT within 20 s (a one-way call returns
# once it is sent; its log line says it arrived).
logged() {
    for _ in $(seq 1 400); do
        if grep -qF -- "$1" "$log"; then
            grep -F -- "$1" "$log" | tail -n 1 | sed 's/^/  service log: /'
            return 0
        fi
        kill -0 "$service_pid" 2>/dev/null || fail "the service stopped"
        sleep 0.05
    done
    fail "the service did not log '$1'"
}

instance=vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default
echo "guest-orbatune: transport ${BINDER_HOST_TRANSPORT:-socket}"
if [ "${BINDER_HOST_TRANSPORT:-socket}" != kernel ]; then
    BINDER_HOST_REGISTRY=$(mktemp -d)
    export BINDER_HOST_REGISTRY
fi
"$service" --threads 2 2>"$log" </dev/null &
service_pid=$!

expect 0 wait --timeout 60
expect 0 list
printed "$instance"
expect 0 version
printed "interface version 1"
expect 0 hash

expect 0 set-config 7 1=100 2=200 3=-300
logged "tarvoSetConfig code 7"
expect 0 event 42 "guest started" 1 2 3
logged "tarvoEvent #1 code 42"

expect 0 get-config 1 3
printed "1 = 100"
printed "3 = -300"
expect 0 --json get-config 2
printed '"values":[200]'
expect 0 dump
printed "configs: 3 of at most 256"

expect 1 get-config 9
expect 2 get-config 99999999999

echo "\$ kill -TERM $service_pid"
kill -TERM "$service_pid"
wait "$service_pid"
stopped=$?
service_pid=""
[ "$stopped" -eq 0 ] || fail "the service exited with $stopped on SIGTERM"
# The service manager forgets the name once it learns of the death, which
# may come after the service's exit: a bounded wait for that.
for _ in $(seq 1 200); do
    "$client" version >/dev/null 2>&1
    [ $? -eq 3 ] && break
    sleep 0.05
done
expect 3 version

echo "guest-orbatune: the service logged:"
sed 's/^/  /' "$log"
echo "guest-orbatune: all as in the demo"
exit 0
