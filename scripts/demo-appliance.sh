#!/bin/bash
# The appliance side of the demo; runs inside the appliance sandbox on the appliance that
# scripts/appliance-setup.sh prepares (build 25556: its boot partition, system partition and data
# volume; scripts/demo.sh starts both). Unpacks an update of build 25600 to /volume1/upd@te, checks
# it with `updater --check`, runs that update's updater as the appliance does while
# `updater-status --follow` draws its bar, and reports what the update did.
#
# Usage: demo-appliance.sh [--fail]
set -euo pipefail
[ "${APPLIANCE_SYSTEM_PARTITION:-}" = attached ] || {
    echo "demo-appliance.sh: run me through scripts/demo.sh" >&2
    exit 2
}
cd "$(dirname "$0")/.."
root=$PWD
fail=0
[ "${1:-}" = --fail ] && fail=1

velacksum=$root/build/tools/velacksum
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

trap 'umount /tmpRoot 2>/dev/null || true' EXIT
echo "boot partition /dev/velaboot2 before the update:"
before=$(show_boot_partition)
echo "$before"

section "The update: build 25600, unpacked to $update"
echo "made by tools/make-update-dir: random boot files, a 48 MiB root file system compressed"
echo "with xz (most of the 15 to 40 s this takes), the checksum file"
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --updater "$root/build/updater" \
    --root-mb 48 --progress "$update"
if [ "$fail" = 1 ]; then
    # A kernel whose checksum line does not match it: every verification fails.
    sed -i 's/^[0-9]* \([0-9]* zImage \)/1 \1/' "$update/checksum.vela"
    echo "(--fail: the update's checksum line for zImage is wrong)"
fi
ls -l "$update" | sed 's/^/  /'

section "Checking the update first: $update/updater --check (writes nothing)"
check=0
"$update/updater" --check | sed 's/^/  /' || check=$?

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
    grep -E '^updater:[0-9]+ (====|Congratulations|Failed to accomplish|failed to verify|Decompress|Move)' |
    sed 's/^/  /' | cut -c1-110
exit 0
