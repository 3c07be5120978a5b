#!/bin/bash
# Times a whole update in the appliance sandbox (the sleep shim on, so the updater's fixed pauses
# do not count) against the raw work of the same update done with plain commands: "xz -cd" of the
# root archive onto the volume, "cksum" of each boot file, and copying the boot files onto the
# boot partition. Prints both times and their ratio (goal: at most 1.05), the updater's peak
# resident set (goal: at most 8 MiB), and how long after the decompression ends the updater
# starts the next step (an upper bound of the time it takes to notice; goal: at most 50 ms).
#
# Usage (as root, after a build in build/): bash bench/update_bench.sh [ROUNDS] [ROOT_MB]
#   ROUNDS   updates timed (default 3; the best of each side is compared)
#   ROOT_MB  size of the root file system in the archive (default 64)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" = 0 ] || { echo "update_bench.sh: run as root" >&2; exit 2; }
    cmake --build build --target updater velacksum appliance_sandbox >/dev/null
    exec build/tests/sandbox/appliance-run --fast-sleep -- bash bench/update_bench.sh --inside "$@"
fi
shift
rounds=${1:-3}
root_mb=${2:-64}
root=$PWD
velacksum=$root/build/tools/velacksum
update=/volume1/upd@te
pristine=/tmp/pristine-update
boot=/tmp/bench-boot

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The appliance: installed system, data volume, system partition, and the running release's boot
# files on the boot partition.
touch /initrd
mkdir -p /volume1 "$boot"
mount -t tmpfs -o size=$((root_mb * 4 + 256))m volume1 /volume1
truncate -s 256M /tmp/system.img
mkfs.ext2 -q -F /tmp/system.img
loop=$(losetup -f --show /tmp/system.img)
mknod /dev/md0 b 7 "${loop#/dev/loop}"
trap 'umount /tmpRoot 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true' EXIT
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --build 25556 --no-archive \
    /tmp/running-release >/dev/null
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --updater "$root/build/updater" \
    --root-mb "$root_mb" "$pristine" >/dev/null

seed_boot_partition() {
    mount /dev/velaboot2 "$boot"
    rm -rf "${boot:?}"/*
    cp /tmp/running-release/{zImage,rd.gz,grub_cksum.vela} "$boot/"
    cp /tmp/running-release/vender "$boot/vendor"
    "$velacksum" write "$boot" >/dev/null
    umount "$boot"
}

fresh_update() {
    rm -rf "$update" /volume1/VelaUpgrade.tar /volume1/VelaUpgrade.tar.gz /volume1/checksum.vela
    cp -a "$pristine" "$update"
    seed_boot_partition
    sync
}

# Marks when the decompression ends and when the checksum of the placed archive starts.
mv /usr/bin/xz /usr/bin/xz.real
cat >/usr/bin/xz <<'EOF'
#!/bin/sh
/usr/bin/xz.real "$@"
status=$?
date +%s%N >/tmp/xz-ended
exit $status
EOF
mv /usr/bin/cksum /usr/bin/cksum.real
cat >/usr/bin/cksum <<'EOF'
#!/bin/sh
case "$*" in *VelaUpgrade.tar*) [ -f /tmp/cksum-started ] || date +%s%N >/tmp/cksum-started ;; esac
exec /usr/bin/cksum.real "$@"
EOF
chmod 0755 /usr/bin/xz /usr/bin/cksum

best_updater=""
best_raw=""
peak_kib=0
notice_ms=""
for round in $(seq "$rounds"); do
    fresh_update
    rm -f /tmp/xz-ended /tmp/cksum-started
    start=$(now_ms)
    /usr/bin/time -f %M -o /tmp/updater-rss "$update/updater" -x
    took=$(($(now_ms) - start))
    rss=$(cat /tmp/updater-rss)
    [ "$rss" -gt "$peak_kib" ] && peak_kib=$rss
    gap=$((($(cat /tmp/cksum-started) - $(cat /tmp/xz-ended)) / 1000000))
    if [ -z "$best_updater" ] || [ "$took" -lt "$best_updater" ]; then best_updater=$took; fi
    if [ -z "$notice_ms" ] || [ "$gap" -lt "$notice_ms" ]; then notice_ms=$gap; fi

    # The same work by hand.
    fresh_update
    start=$(now_ms)
    /usr/bin/xz.real -cd "$update/hda1.tgz" >/volume1/VelaUpgrade.tar
    mount /dev/velaboot2 "$boot"
    for f in zImage rd.gz vender grub_cksum.vela; do
        /usr/bin/cksum.real "$update/$f" >/dev/null
        cp -f "$update/$f" "$boot/"
    done
    for f in zImage rd.gz vender grub_cksum.vela; do /usr/bin/cksum.real "$boot/$f" >/dev/null; done
    umount "$boot"
    sync
    /usr/bin/cksum.real /volume1/VelaUpgrade.tar >/dev/null
    took=$(($(now_ms) - start))
    if [ -z "$best_raw" ] || [ "$took" -lt "$best_raw" ]; then best_raw=$took; fi
    echo "round $round: updater ${best_updater} ms best, plain commands ${best_raw} ms best"
done

printf 'whole update (root archive of %d MiB): updater %d ms, plain commands %d ms, ratio %s\n' \
    "$root_mb" "$best_updater" "$best_raw" "$(awk "BEGIN { printf \"%.3f\", $best_updater / $best_raw }")"
printf 'updater peak resident set: %d KiB (%.1f MiB)\n' "$peak_kib" \
    "$(awk "BEGIN { print $peak_kib / 1024 }")"
printf 'end of decompression to the next step: %d ms (best round)\n' "$notice_ms"
