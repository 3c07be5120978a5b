#!/bin/bash
# The sandbox leaves nothing on the machine: not when its command ends, crashes, or when the
# launcher itself is killed. Runs on the machine (it watches the sandbox from outside). Other
# sandboxes may run meanwhile, so each check follows the loop devices of its own sandbox only.
set -uo pipefail
launcher=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "teardown-check: $*" >&2; exit 1; }

# Run inside a sandbox: prints "NAME BACKING-DEVICE BACKING-INODE" of its two boot loop devices.
print_loops='
    majmin=$(stat -c "%t:%T" /dev/velaboot1 /dev/velaboot2 | while IFS=: read -r a b; do
        printf "%d:%d\n" "0x$a" "0x$b"; done)
    losetup -n -l -O NAME,MAJ:MIN,BACK-MAJ:MIN,BACK-INO | while read -r name mm back ino; do
        if echo "$majmin" | grep -qx "$mm"; then echo "$name $back $ino"; fi; done
'

# Waits until none of the recorded loop devices is still attached to its sandbox's image.
wait_until_released() {
    local record=$1 attached=
    [ "$(wc -l <"$record")" -eq 2 ] || fail "expected two recorded loop devices: $(cat "$record")"
    for _ in $(seq 50); do
        attached=$(losetup -n -l -O NAME,BACK-MAJ:MIN,BACK-INO | awk '{print $1, $2, $3}' |
            grep -Fxf "$record" || true)
        [ -z "$attached" ] && return 0
        sleep 0.1
    done
    fail "loop devices still attached: $attached"
}

marker=/tmp/appliance-teardown-marker.$$
"$launcher" -- /bin/sh -c "$print_loops touch $marker; exit 3" >"$scratch/ended"
[ $? -eq 3 ] || fail "exit status not passed on"
[ ! -e "$marker" ] || fail "a file written inside reached the machine"
wait_until_released "$scratch/ended"

"$launcher" -- /bin/sh -c "$print_loops"' kill -SEGV $$' >"$scratch/crashed"
[ $? -eq 139 ] || fail "a crash is not reported as one"
wait_until_released "$scratch/crashed"

"$launcher" -- /bin/sh -c "$print_loops echo ready; exec sleep 300.$$" >"$scratch/killed" &
launcher_pid=$!
for _ in $(seq 200); do
    grep -q ready "$scratch/killed" && break
    sleep 0.05
done
grep -q ready "$scratch/killed" || fail "the sandbox did not start"
kill -KILL "$launcher_pid"
wait "$launcher_pid" 2>/dev/null
sed -i '/^ready$/d' "$scratch/killed"
wait_until_released "$scratch/killed"
for _ in $(seq 50); do
    pgrep -x -f "sleep 300.$$" >/dev/null || break
    sleep 0.1
done
! pgrep -x -f "sleep 300.$$" >/dev/null || fail "the command outlived its sandbox"
echo "teardown-check: 3 passed, 0 failed"
