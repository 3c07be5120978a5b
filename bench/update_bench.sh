#!/bin/bash
# Times a whole update against the same I/O work done by hand with plain commands, in the
# appliance sandbox with the sleep shim on (the updater's fixed pauses do not count), at two sizes
# of the root file system: a small one and one of a few hundred MiB.
#
# The two sides: "updater -x" run from the update directory, and bench/update_by_hand.sh, which
# does every copy, read, mount cycle and sync of that update with plain commands (its comments
# list each step against the updater's) and decompresses with the plain serial "xz -cd". Both
# start from the same state (the boot partition holding the running release, nothing placed on
# the volume), go through the same timing wrapper (wall clock around one program start), and take
# turns: each pair begins with the side that went second in the pair before. Before the timed
# pairs, one run of each side checks that both leave the same files behind.
#
# Printed for each size: the median, minimum and maximum of each side and the ratio of the
# medians (goal at the large size: at most 1.0); the updater's own peak resident set and the
# largest of its children beside it (each read by bench/process_peaks.cpp as the kernel's VmHWM of
# that process when it exits, in an extra untimed run); the processes each side starts; how long
# after the end of the decompression the updater starts the archive's checksum (an upper bound of
# the time it takes to notice; goal: at most 50 ms); and the decompression step alone, the
# updater's command against plain "xz -cd" on the same archive, in pairs the same way (goal on
# two idle CPUs: at most 0.7).
#
# Everything lives on RAM-backed file systems (tmpfs, and loop devices over images on tmpfs), so
# the figures are the CPU and process costs of the work, not a disk's. Timing is noisy on a busy
# machine: the load average is printed before and after.
#
# Usage (as root, after a build in build/):
#   bash bench/update_bench.sh [PAIRS] [SMALL_MB] [LARGE_MB]
#   PAIRS     timed pairs of runs at each size (default 5)
#   SMALL_MB  size of the small root file system in the archive, in MiB (default 32)
#   LARGE_MB  size of the large one (default 320)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" = 0 ] || { echo "update_bench.sh: run as root" >&2; exit 2; }
    cmake --build build --target updater velacksum appliance_sandbox vela_process_peaks >/dev/null
    echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
        "$(nproc) CPUs, $(($(sed -n 's/^MemTotal: *\([0-9]*\) kB/\1/p' /proc/meminfo) / 1024)) MiB"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    status=0
    build/tests/sandbox/appliance-run --fast-sleep -- bash bench/update_bench.sh --inside "$@" ||
        status=$?
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    exit "$status"
fi
shift
pairs=${1:-5}
small_mb=${2:-32}
large_mb=${3:-320}
root=$PWD
velacksum=$root/build/tools/velacksum
peaks=$root/build/bench/vela_process_peaks
volume=/volume1
update=$volume/upd@te
seed=/tmp/bench-seed
results=/tmp/bench-results

die() { echo "update_bench.sh: $*" >&2; exit 1; }

# The appliance: installed system (system partition /dev/md0), the data volume, the running
# release's files, and the factory partition with its GRUB version.
touch /initrd
mkdir -p "$volume" "$seed" "$results"
mount -t tmpfs -o size=$((large_mb * 3 + 512))m volume1 "$volume"
# The system partition must be larger than the root file system (the updater checks it).
truncate -s $((large_mb + 256))M /tmp/system.img
mkfs.ext2 -q -F /tmp/system.img
loop=$(losetup -f --show /tmp/system.img)
mknod /dev/md0 b 7 "${loop#/dev/loop}"
trap 'umount /tmpRoot 2>/dev/null || true; losetup -d "$loop" 2>/dev/null || true' EXIT
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --build 25556 --no-archive \
    /tmp/running-release >/dev/null
mount /dev/velaboot1 "$seed"
cp /tmp/running-release/GRUB_VER "$seed/"
umount "$seed"

# The state every run starts from: the running release on the boot partition, nothing placed on
# the volume.
reset_appliance() {
    mount /dev/velaboot2 "$seed"
    rm -rf "${seed:?}"/*
    cp /tmp/running-release/{zImage,rd.gz,grub_cksum.vela} "$seed/"
    cp /tmp/running-release/vender "$seed/vendor"
    "$velacksum" write "$seed" >/dev/null
    umount "$seed"
    rm -rf "$volume/VelaUpgrade.tar" "$volume/checksum.vela" "$volume/velab@ckup"
    sync
}

run_updater() { "$update/updater" -x; }
run_by_hand() { bash "$root/bench/update_by_hand.sh" "$update" "$volume"; }

# The timing wrapper of both sides: runs the command and appends its wall-clock milliseconds to
# the file $1.
timed() {
    local file=$1
    shift
    local start=$EPOCHREALTIME
    "$@" || die "$* failed"
    local end=$EPOCHREALTIME
    echo $(((${end/./} - ${start/./}) / 1000)) >>"$file"
}

# "median min max" of the numbers in the file $1.
stats() {
    sort -n "$1" | awk '{ v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%d %d %d\n", m, v[1], v[NR] }'
}

# What an update leaves behind, one line per file with its digest: the boot partition, the
# recover patch, the placed archive and the fields of its checksum line that do not depend on
# the random sample offset.
digests() { (cd "$1" && find . -type f -exec md5sum {} + | sort -k2); }
outcome() {
    mount /dev/velaboot2 "$seed"
    digests "$seed"
    umount "$seed"
    mount /dev/md0 "$seed"
    digests "$seed/.vela/patch"
    umount "$seed"
    md5sum "$volume/VelaUpgrade.tar"
    cut -d' ' -f1-3 "$volume/checksum.vela"
    [ ! -e "$volume/velab@ckup" ] || echo "velab@ckup left behind"
}

# The first and second of two alternating commands ($2, $3: shell functions), $1 pairs of them,
# each run timed into $results/<name>.ms after reset_appliance.
timed_pairs() {
    local count=$1 first=$2 second=$3 pair
    rm -f "$results/$first.ms" "$results/$second.ms"
    for pair in $(seq "$count"); do
        local order=("$first" "$second")
        [ $((pair % 2)) = 1 ] || order=("$second" "$first")
        for side in "${order[@]}"; do
            reset_appliance
            timed "$results/$side.ms" "$side"
        done
    done
}

# One line of the report: name, median, min, max.
report_side() {
    read -r median min max < <(stats "$results/$2.ms")
    printf '  %-34s median %7d ms  (min %d, max %d)\n' "$1" "$median" "$min" "$max"
}

ratio() {
    local a b
    read -r a _ < <(stats "$results/$1.ms")
    read -r b _ < <(stats "$results/$2.ms")
    awk "BEGIN { printf \"%.2f\", $a / $b }"
}

mib() { awk "BEGIN { printf \"%.1f\", $1 / 1024 }"; }

measure_size() {
    local root_mb=$1
    rm -rf "$update"
    "$root/tools/make-update-dir" --checksum-tool "$velacksum" --updater "$root/build/updater" \
        --root-mb "$root_mb" "$update" >/dev/null
    local archive_kib blocks
    archive_kib=$(du -k "$update/hda1.tgz" | cut -f1)
    blocks=$(xz --robot --list "$update/hda1.tgz" | awk '$1 == "file" { print $3 }')
    echo
    echo "root file system of $root_mb MiB: archive $(mib "$archive_kib") MiB in $blocks blocks"

    # Both sides once, untimed: they must leave the same files behind.
    reset_appliance
    run_updater || die "the updater failed"
    outcome >"$results/updater.outcome"
    reset_appliance
    run_by_hand
    outcome >"$results/by_hand.outcome"
    diff "$results/updater.outcome" "$results/by_hand.outcome" >&2 ||
        die "the two sides left different files"

    # The peaks and the processes of each side, untimed.
    reset_appliance
    "$peaks" "$results/updater.peaks" -- "$update/updater" -x || die "the updater failed"
    reset_appliance
    "$peaks" "$results/by_hand.peaks" -- bash "$root/bench/update_by_hand.sh" "$update" \
        "$volume" || die "the plain commands failed"

    timed_pairs "$pairs" run_updater run_by_hand
    echo "whole update, $pairs pairs:"
    report_side "updater" run_updater
    report_side "plain commands" run_by_hand
    echo "  ratio of the medians (updater / plain commands): $(ratio run_updater run_by_hand)"

    local own child decompression
    own=$(awk 'NR == 1 { print $3 }' "$results/updater.peaks")
    child=$(awk 'NR > 1 && $3 > max { max = $3; line = $0 } END { print line }' \
        "$results/updater.peaks")
    echo "  updater's own peak resident set: $(mib "$own") MiB; its largest child:" \
        "$(mib "$(echo "$child" | cut -d' ' -f3)") MiB ($(echo "$child" | cut -d' ' -f6-))"
    echo "  processes started: updater $(($(wc -l <"$results/updater.peaks") - 1))," \
        "plain commands $(($(wc -l <"$results/by_hand.peaks") - 1))"
    decompression=$(awk '$6 == "/usr/bin/xz" && / -cd / { print; exit }' "$results/updater.peaks")
    [ -n "$decompression" ] || die "no decompression in the updater's run"
    local ended started
    ended=$(echo "$decompression" | cut -d' ' -f5)
    started=$(awk '$6 ~ /cksum/ && $NF == "VelaUpgrade.tar" { print $4; exit }' \
        "$results/updater.peaks")
    echo "  end of the decompression to the start of the archive's checksum:" \
        "$(awk "BEGIN { printf \"%.0f\", $started - $ended }") ms"

    # The decompression step alone: the updater's command line against plain "xz -cd".
    local options
    options=$(echo "$decompression" | cut -d' ' -f6- | sed -e 's|^/usr/bin/xz ||' -e 's| [^ ]*$||')
    local target=$volume/VelaUpgrade.tar
    decompress_plain() { sh -c "/usr/bin/xz -cd '$update/hda1.tgz' > '$target'"; }
    decompress_updater() { sh -c "/usr/bin/xz $options '$update/hda1.tgz' > '$target'"; }
    timed_pairs "$pairs" decompress_updater decompress_plain
    echo "decompression alone, $pairs pairs:"
    report_side "xz $options (the updater's)" decompress_updater
    report_side "xz -cd" decompress_plain
    echo "  ratio of the medians: $(ratio decompress_updater decompress_plain)"
}

echo "xz: $(xz --version | head -1)"
measure_size "$small_mb"
measure_size "$large_mb"
