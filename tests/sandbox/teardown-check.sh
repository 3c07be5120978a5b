#!/bin/bash
# The sandbox leaves nothing on the machine: not when its command ends, crashes, or when the
# launcher itself is killed. Runs on the machine (it watches the sandbox from outside).
set -uo pipefail
launcher=$1
marker=/tmp/appliance-teardown-marker.$$

fail() { echo "teardown-check: $*" >&2; exit 1; }

# Loop devices backed by a sandbox's images, as the machine sees them.
sandbox_loops() { losetup -a | grep -c '/mnt/images/velaboot' || true; }

wait_until_released() {
    for _ in $(seq 50); do
        [ "$(sandbox_loops)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "loop devices still attached: $(losetup -a)"
}

before=$(sandbox_loops)

"$launcher" -- /bin/sh -c "touch $marker; exit 3"
[ $? -eq 3 ] || fail "exit status not passed on"
[ -e "$marker" ] && fail "a file written inside reached the machine"
wait_until_released "$before"

"$launcher" -- /bin/sh -c 'kill -SEGV $$'
[ $? -eq 139 ] || fail "a crash is not reported as one"
wait_until_released "$before"

"$launcher" -- /bin/sh -c 'sleep 300' &
launcher_pid=$!
for _ in $(seq 100); do
    [ "$(sandbox_loops)" -gt "$before" ] && break
    sleep 0.05
done
kill -KILL "$launcher_pid"
wait "$launcher_pid" 2>/dev/null
wait_until_released "$before"
pgrep -f 'sleep 300' >/dev/null && fail "the command outlived its sandbox"
echo "teardown-check: 3 passed, 0 failed"
