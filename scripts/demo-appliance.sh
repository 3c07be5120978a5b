#!/bin/bash
# The appliance side of the demo; runs inside the appliance sandbox on the appliance that
# scripts/appliance-setup.sh prepares (build 25556: its boot partition, system partition and data
# volume; scripts/demo.sh starts both). Installs the release engineers' public key as a trusted
# key, unpacks an update of build 25600 signed with their secret key to /volume1/upd@te, shows a
# copy of it with one byte changed after signing being refused with the boot partition untouched,
# checks the update with `updater --check`, runs that update's updater as the appliance does while
# `updater-status --follow` draws its bar, and reports what the update did. With --interrupt the
# update is killed in the middle of the install instead, and `updater --recover` puts the old
# release back.
#
# Usage: demo-appliance.sh [--fail | --interrupt]
set -euo pipefail
[ "${APPLIANCE_SYSTEM_PARTITION:-}" = attached ] || {
    echo "demo-appliance.sh: run me through scripts/demo.sh" >&2
    exit 2
}
cd "$(dirname "$0")/.."
root=$PWD
fail=0
interrupt=0
[ "${1:-}" = --fail ] && fail=1
[ "${1:-}" = --interrupt ] && interrupt=1

velacksum=$root/build/tools/velacksum
sign_tool=$root/build/tools/sign-update-dir
status_reader=$root/build/tools/updater-status
update=/volume1/upd@te
boot_view=/tmp/boot-view

section() { echo; phase "$@"; }
# shellcheck source=scripts/progress.sh
. "$root/scripts/progress.sh"

# The boot partition's files with their checksums, as the boot loader sees them.
show_boot_partition() {
    mkdir -p "$boot_view"
    mount -o ro /dev/velaboot2 "$boot_view"
    (cd "$boot_view" && for f in *; do [ -f "$f" ] && printf '  %-16s %s\n' "$f" "$(cksum <"$f")"; done)
    umount "$boot_view"
}

# Whether the boot partition's files verify against its own checksum file.
boot_partition_verifies() {
    mkdir -p "$boot_view"
    mount -o ro /dev/velaboot2 "$boot_view"
    local result=0
    "$velacksum" verify "$boot_view" >/dev/null 2>&1 || result=$?
    umount "$boot_view"
    return $result
}

# --interrupt: the update killed with SIGKILL between the kernel and the RAM disk of its install,
# the mixed boot partition shown, then `updater --recover` and the old release back, verified.
interrupted_update() {
    section "Running $update/updater, killed (SIGKILL) in the middle of the install"
    # To make the kill land between the new kernel and the new RAM disk, grep (which collects each
    # boot file's checksum line just before the file is copied) is replaced, inside the sandbox
    # only, by a stand-in that stops when it is asked for the RAM disk's line.
    mv /bin/grep /bin/grep.real
    mkfifo /tmp/held-grep.fifo
    cat >/bin/grep <<'STANDIN'
#!/bin/sh
case "$*" in *"-i rd.gz checksum.vela"*) echo $$ >/tmp/held-grep; exec cat /tmp/held-grep.fifo ;; esac
exec /bin/grep.real "$@"
STANDIN
    chmod 755 /bin/grep
    local console=/tmp/updater-console.log
    script -qec "$update/updater" "$console" </dev/null >/dev/null &
    local script_pid=$!
    while [ ! -s /tmp/held-grep ]; do sleep 0.1; done
    local updater_pid
    updater_pid=$(pgrep -f -x "$update/updater" | head -n 1)
    echo "the updater (pid $updater_pid) has installed the new kernel and is about to copy the new"
    echo "RAM disk: kill -9 $updater_pid"
    kill -9 "$updater_pid"
    kill "$(cat /tmp/held-grep)" 2>/dev/null || true
    wait "$script_pid" 2>/dev/null || true
    mv /bin/grep.real /bin/grep
    rm -f /tmp/held-grep.fifo /tmp/held-grep
    umount /tmp/bootmnt 2>/dev/null || true    # the mount the killed run left (the next open
                                               # would clear it too)
    echo "the updater's last messages:"
    tr -d '\r' <"$console" | grep '^updater:' | tail -n 4 | sed 's/^/  /' | cut -c1-110
    echo "progress file: '$(cat /tmp/update.progress)'"

    section "The boot partition now: mixed"
    local mixed
    mixed=$(show_boot_partition)
    echo "$mixed"
    local name
    for name in zImage rd.gz; do
        if [ "$(echo "$mixed" | grep " $name ")" = "$(echo "$before" | grep " $name ")" ]; then
            echo "  $name: still the running release's (build 25556)"
        else
            echo "  $name: the update's (build 25600)"
        fi
    done
    if boot_partition_verifies; then
        echo "  ... verifies against its checksum.vela"
    else
        echo "  ... does NOT verify against its checksum.vela: a boot from it would fail"
    fi
    echo "the journal the update wrote before its first change, /var/lib/vela-updater/journal:"
    sed 's/^/  /' /var/lib/vela-updater/journal
    echo "updater-status:"
    "$status_reader" | sed 's/^/  /' | cut -c1-110

    section "Repairing: updater --recover (as the appliance's start-up scripts run it)"
    local status=0
    script -qec "$root/build/updater --recover" /tmp/recover-console.log </dev/null >/dev/null ||
        status=$?
    tr -d '\r' </tmp/recover-console.log | grep -v '^Script ' | grep -v '^$' | fold -s -w 108 |
        sed 's/^/  /'
    echo "  (exit status $status)"

    section "The boot partition after the repair"
    local after
    after=$(show_boot_partition)
    echo "$after"
    if [ "$(echo "$after" | grep -v ' vender ')" = "$before" ]; then
        echo "  the running release's files again, byte for byte: $(echo "$before" | awk '{ print $1 }' | tr '\n' ' ')"
    fi
    if boot_partition_verifies; then
        echo "  ... verifies against its checksum.vela"
    fi
    [ -e /var/lib/vela-updater/journal ] || echo "the journal is closed (removed); the backup /volume1/velab@ckup is gone: $([ -e /volume1/velab@ckup ] && echo no || echo yes)"
    echo "updater --recover once more: nothing to repair:"
    "$root/build/updater" --recover && echo "  exit 0"
    section "Update log /var/log/velaupdate.log"
    fold -s -w 108 /var/log/velaupdate.log | sed 's/^/  /'
}

trap 'umount /tmpRoot 2>/dev/null || true' EXIT
echo "boot partition /dev/velaboot2 before the update:"
before=$(show_boot_partition)
echo "$before"

section "Signing: the release engineers' key, trusted by the appliance"
# The key pair as release engineers make it (here without a password), the public half installed
# where the updater looks for trusted keys.
minisign -G -W -p /tmp/release.pub -s /tmp/release.key >/dev/null
mkdir -p /etc/vela-updater/keys.d
install -m 0644 /tmp/release.pub /etc/vela-updater/keys.d/release.pub
echo "trusted key /etc/vela-updater/keys.d/release.pub: $(head -n 1 /tmp/release.pub | sed 's/.*: //')"

section "The update: build 25600, unpacked to $update, signed"
echo "made by tools/make-update-dir: random boot files, a 48 MiB root file system compressed"
echo "with xz (most of the 15 to 40 s this takes), the checksum file, the signature"
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --sign-tool "$sign_tool" \
    --sign /tmp/release.key --updater "$root/build/updater" --root-mb 48 --progress "$update"
if [ "$fail" = 1 ]; then
    # A kernel whose checksum line does not match it: every verification fails. The mistake is
    # signed again, as a release would carry it.
    sed -i 's/^[0-9]* \([0-9]* zImage \)/1 \1/' "$update/checksum.vela"
    "$sign_tool" -s /tmp/release.key "$update" >/dev/null
    echo "(--fail: the update's checksum line for zImage is wrong, and signed so)"
fi
ls -l "$update" | sed 's/^/  /'
echo "release engineers check it with: minisign -V -m SHA256SUMS -p release.pub"
minisign -V -m "$update/SHA256SUMS" -p /tmp/release.pub | sed 's/^/  /'

section "A copy with one byte changed after signing is refused"
tampered=/volume1/tampered
cp -a "$update" "$tampered"
printf 'X' | dd of="$tampered/zImage" bs=1 seek=4096 conv=notrunc status=none
boot_before=$(md5sum </dev/velaboot2)
script -qec "$tampered/updater" /tmp/tampered-console.log </dev/null >/dev/null || true
refused=$(tr -d '\r' </tmp/tampered-console.log | grep -c '^updater: failed (30)' || true)
tr -d '\r' </tmp/tampered-console.log | grep -E '^updater(:[0-9]+ the update.s signature|: failed)' |
    fold -s -w 100 | sed 's/^/  /'
echo "  progress file: '$(cat /tmp/update.progress)'"
if [ "$(md5sum </dev/velaboot2)" = "$boot_before" ] && [ "$refused" = 1 ]; then
    echo "  the boot partition is byte for byte as before, and nothing was placed on /volume1"
    echo "  (it holds: $(ls /volume1 | tr '\n' ' '))"
fi
rm -rf "$tampered" /tmp/update.progress /tmp/update.step

section "Checking the update first: $update/updater --check (writes nothing)"
check=0
"$update/updater" --check | sed 's/^/  /' || check=$?

if [ "$interrupt" = 1 ]; then
    interrupted_update
    exit 0
fi

section "Running $update/updater, followed by updater-status --follow"
# The updater runs on a terminal of its own (through script), so that its messages and closing
# line are shown as an operator at the console sees them; they are kept for the report below.
console=/tmp/updater-console.log
start=$(date +%s%N)
script -qec "$update/updater" "$console" </dev/null >/dev/null &
pid=$!
"$status_reader" --follow || true
status=0
wait "$pid" || status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

section "Outcome"
tr -d '\r' <"$console" | grep '^updater: ' | tail -n 1 | fold -s -w 100 | sed 's/^/  /'
printf '  (exit status %s, in %d.%01d s; --check had said %s)\n' "$status" \
    $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100)) "$check"
echo "updater-status afterwards:"
"$status_reader" | sed 's/^/  /'
echo "progress file: '$(cat /tmp/update.progress)'"
echo "boot partition after the update:"
after=$(show_boot_partition)
echo "$after"
if [ "$status" != 0 ]; then
    failed=$(grep -o '([^()]* does not match its line in checksum.vela)' "$console" | tail -n 1 |
        tr -d '()' || true)
    echo
    echo "What happened:"
    [ -z "$failed" ] || echo "  - verification of the boot partition after the install: $failed"
    if grep -q 'the boot files were restored' "$console"; then
        echo "  - the update rolled back: the boot files it had replaced were copied back from the"
        echo "    backup it made on /volume1/velab@ckup before installing (removed again at the end)"
    fi
    if [ "$(echo "$after" | grep -v ' vender ')" = "$before" ]; then
        echo "  - the boot partition holds the running release's files again, byte for byte:"
        echo "    $(echo "$before" | awk '{ print $1 }' | tr '\n' ' ')"
    fi
    if echo "$after" | grep -q ' vender ' && ! echo "$before" | grep -q ' vender '; then
        echo "  - \"vender\" is left over: the install copies the update's vendor data under its"
        echo "    update-directory name \"vender\" (its boot-partition name is \"vendor\"), while the"
        echo "    backup and the rollback handle that row by its boot-partition name \"vendor\"; so"
        echo "    the rollback put \"vendor\" back and left the copied \"vender\", which the restored"
        echo "    checksum.vela does not list"
    fi
fi
echo "target volume /volume1:"
ls -l /volume1 | grep -v 'upd@te' | sed 's/^/  /'
if [ -f /volume1/checksum.vela ]; then
    echo "checksum line of the placed archive: $(cat /volume1/checksum.vela)"
    if (cd /volume1 && "$velacksum" verify /volume1 >/dev/null); then
        echo "  ... verifies"
    fi
fi
section "Update log /var/log/velaupdate.log"
sed 's/^/  /' /var/log/velaupdate.log
section "The updater's messages (also in the system log), selected"
tr -d '\r' <"$console" | wc -l | sed 's/^/  messages on its terminal: /'
tr -d '\r' <"$console" |
    grep -E "^updater:[0-9]+ (====|Congratulations|Failed to accomplish|failed to verify|Decompress|Move|the update's signature)" |
    sed 's/^/  /' | cut -c1-110
exit 0
