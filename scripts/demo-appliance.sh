#!/bin/bash
# The appliance side of the demo; runs inside the appliance sandbox (scripts/demo.sh starts it).
# Prepares an appliance running build 25556 (its boot partition, system partition and data
# volume), unpacks an update of build 25600 to /volume1/upd@te, runs that update's updater as the
# appliance does, draws the progress file as a bar, and reports what the update did.
#
# Usage: demo-appliance.sh [--fail]
set -euo pipefail
[ -n "${APPLIANCE_SYSLOG:-}" ] || { echo "demo-appliance.sh: run me through scripts/demo.sh" >&2; exit 2; }
cd "$(dirname "$0")/.."
root=$PWD
fail=0
[ "${1:-}" = --fail ] && fail=1

velacksum=$root/build/tools/velacksum
update=/volume1/upd@te
boot_view=/tmp/boot-view

section() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# The boot partition's files with their checksums, as the boot loader sees them.
show_boot_partition() {
    mkdir -p "$boot_view"
    mount -o ro /dev/velaboot2 "$boot_view"
    (cd "$boot_view" && for f in *; do [ -f "$f" ] && printf '  %-16s %s\n' "$f" "$(cksum <"$f")"; done)
    umount "$boot_view"
}

meaning() {
    case $1 in
        0) echo "success" ;;
        1) echo "the working directory cannot be opened" ;;
        2) echo "the saved directory cannot be restored" ;;
        3) echo "the update directory cannot be entered" ;;
        5) echo "the root partition cannot be mounted" ;;
        7) echo "the update's VERSION is missing or invalid" ;;
        10) echo "the update's build is not newer" ;;
        12) echo "the update is for another model" ;;
        15) echo "the boot images cannot be backed up" ;;
        16) echo "the boot images cannot be installed (or no room on a partition)" ;;
        19) echo "the boot-file set or the bootloader script is unusable" ;;
        21) echo "boot partition, verification, factory partition or BIOS failed" ;;
        26) echo "the root archive cannot be placed" ;;
        61) echo "the migration backup failed on a dual-head system" ;;
        255) echo "rejected command line" ;;
        *) echo "a refusal of the pre-update checks" ;;
    esac
}

# One line: [#####.....] stage letter and value, redrawn in place when the progress moved.
last_line=""
draw_progress() {
    local line stage value width=40 filled
    line=$(head -c 16 /tmp/update.progress 2>/dev/null || true)
    [ "$line" != "$last_line" ] || return 0
    last_line=$line
    stage=${line%%:*}
    value=${line#*:}
    value=${value%%:*}
    [[ $value =~ ^-?[0-9]+$ ]] || return 0
    filled=$((value < 0 ? 0 : value * width / 100))
    printf '\r  %s [%-*s] %4s%%  ' "$stage" "$width" "$(printf '%*s' "$filled" '' | tr ' ' '#')" "$value"
}

section "The appliance: build 25556 of model vela_x86_64_vs920"
touch /initrd                                   # an installed system, not the installer
mkdir -p /volume1
mount -t tmpfs -o size=512m volume1 /volume1    # the data volume
truncate -s 256M /tmp/system.img
mkfs.ext2 -q -F /tmp/system.img
loop=$(losetup -f --show /tmp/system.img)
mknod /dev/md0 b 7 "${loop#/dev/loop}"          # the system partition (RAID device)
trap 'umount /tmpRoot 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true' EXIT

"$root/tools/make-update-dir" --checksum-tool "$velacksum" --build 25556 --no-archive \
    /tmp/running-release >/dev/null
mkdir -p "$boot_view"
mount /dev/velaboot2 "$boot_view"
cp /tmp/running-release/{zImage,rd.gz,grub_cksum.vela} "$boot_view/"
cp /tmp/running-release/vender "$boot_view/vendor"
"$velacksum" write "$boot_view" >/dev/null
umount "$boot_view"
echo "boot partition /dev/velaboot2 before the update:"
before=$(show_boot_partition)
echo "$before"

section "The update: build 25600, unpacked to $update"
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --updater "$root/build/updater" \
    --root-mb 48 "$update"
if [ "$fail" = 1 ]; then
    # A kernel whose checksum line does not match it: every verification fails.
    sed -i 's/^[0-9]* \([0-9]* zImage \)/1 \1/' "$update/checksum.vela"
    echo "(--fail: the update's checksum line for zImage is wrong)"
fi
ls -l "$update" | sed 's/^/  /'

section "Running $update/updater"
start=$(date +%s%N)
"$update/updater" &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
    draw_progress
    sleep 0.1
done
status=0
wait "$pid" || status=$?
draw_progress
echo
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

section "Outcome"
printf 'exit status %s: %s (in %d.%01d s)\n' "$status" "$(meaning "$status")" \
    $((elapsed_ms / 1000)) $((elapsed_ms % 1000 / 100))
echo "progress file: '$(cat /tmp/update.progress)'"
echo "boot partition after the update:"
after=$(show_boot_partition)
echo "$after"
# The install copies the update's "vender" under that name; a rollback restores "vendor" only.
if [ "$(echo "$after" | grep -v ' vender ')" = "$before" ]; then
    echo "  ... the same files and bytes as before the update"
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
section "The updater's system-log messages"
grep -c 'updater:' "$APPLIANCE_SYSLOG" | sed 's/^/  messages: /'
grep -E 'updater:[0-9]+ (====|Congratulations|Failed to accomplish|failed to verify|Decompress|Move)' \
    "$APPLIANCE_SYSLOG" | sed 's/^[0-9]*\t/  /' | cut -c1-110
exit 0
