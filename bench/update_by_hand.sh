#!/bin/bash
# The I/O work of one whole update, done by hand with plain commands: every copy, read, mount
# cycle and sync that "updater -x" does in bench/update_bench.sh's appliance, on the same files in
# the same places, leaving the same files behind. update_bench.sh times it against the updater.
# Plain commands are used as one would type them: one command per step where a command takes
# several files at once (the copies), one per file where the result depends on it (the checksum
# lines collected per name, the checksum command that takes one file, the 4-byte samples).
# The decompression is the plain serial "xz -cd".
#
# Each step names what it stands for in the updater (function, source file). Left out, because
# no plain command does them and they move no file data: the boot semaphore (semop), the run lock
# and the progress file's lock (flock), the BIOS driver's requests (ioctl), the syslog messages,
# the once-a-second progress lines during the decompression, and stat/access/statfs calls. Shell builtins stand in for the writes of the progress file and the installation count
# and for reads of one-line files, which the updater also does without starting a program.
#
# Usage (inside the appliance, as update_bench.sh runs it): update_by_hand.sh UPDATE_DIR VOLUME
set -euo pipefail

update=$1
volume=$2
mnt=/tmp/bootmnt
boot=/dev/velaboot2
factory=/dev/velaboot1
system=/dev/md0
system_mnt=/tmpRoot
recover=$system_mnt/.vela/patch
backup=$volume/velab@ckup
install_lines=/tmp/checksum.vela.tmp
recover_lines=/tmp/checksum.vela.recover
count=/proc/sys/kernel/vela_install_flag
progress_file=/tmp/update.progress
step_file=/tmp/update.step
update_log=/var/log/velaupdate.log

# Progress lines (WriteUpdateProgress, status_report.cpp): the file rewritten in place.
progress() { printf '%s:%s:      ' "$1" "$2" >"$progress_file"; }

# The step file (EnterStep, run_summary.cpp: a temporary file renamed over it, flushed to disk;
# on tmpfs the flush costs nothing, so the plain rename stands for it).
step() {
    printf '%s 0 0\n' "$1" >"$step_file.new"
    mv -f "$step_file.new" "$step_file"
}

# One update log line, flushed to disk (WriteUpdateLog, status_report.cpp: append and fsync).
log_line() {
    local stamp
    printf -v stamp '%(%Y/%m/%d %H:%M:%S)T' -1
    printf '%s\t%s\n' "$stamp" "$1" >>"$update_log"
    sync "$update_log"
}

# Opening and closing a boot partition (VELABootPartitionAccess, boot/boot_lock.cpp): the
# installation count raised, the partition mounted at /tmp/bootmnt; unmounted, count lowered.
open_partition() {
    echo 1 >"$count"
    mount -t ext2 "$1" "$mnt"
}
close_partition() {
    umount "$mnt"
    echo 0 >"$count"
}

# The sum of the 4 bytes at offset $2 of file $1, into $sample_sum (VELAFileFingerprint,
# boot/file_fingerprint.cpp).
sample_at() {
    local byte
    sample_sum=0
    for byte in $(od -An -tu1 -j "$2" -N4 "$1"); do
        sample_sum=$((sample_sum + byte))
    done
}

# Start (StartUp and the checks, updater.cpp, checks/check_package_size.cpp): the version records
# of the running system and of the update, and two update log lines.
log_line "Start of the update..."
step checks
read -r _ </etc.defaults/VERSION
read -r _ <"$update/VERSION"
log_line "Upgrade from version of the bench"
step boot-prepare
cd "$update"

# The obsolete tools (RemoveObsoleteTools, boot_media.cpp; VELABootRemoveFile,
# boot/boot_remove_file.cpp): a mount cycle of the boot partition for each, removed if present.
mkdir -p "$mnt"
for tool in i211Tools.tgz i211-tools.txz realtek-r8168-pg-tools.txz; do
    open_partition "$boot"
    if [ -e "$mnt/$tool" ]; then rm -f "$mnt/$tool"; fi
    close_partition
done
progress A 10
progress P 0

# The boot partition (UpdateBootPartition, boot_media.cpp): opened; the backup of the files the
# update replaces (VELABootBackupPatch, boot/boot_backup_patch.cpp) into velab@ckup.
open_partition "$boot"
progress P 10
progress P 30
step boot-backup
mkdir -p "$backup"
cp -f "$mnt/zImage" "$mnt/rd.gz" "$mnt/vendor" "$mnt/grub_cksum.vela" "$mnt/checksum.vela" \
    "$backup/"
progress P 40

# The install (VELABootInstallPatch, boot/boot_install_patch.cpp): the update's checksum lines of
# each installed file collected per name, the files copied, the files an update removes removed,
# the collected lines as the partition's checksum file, then a sync.
read -r _ </etc.defaults/VERSION
read -r _ <"$update/VERSION"
step boot-install
: >"$install_lines"
for name in zImage rd.gz vendor grub_cksum.vela; do
    grep -i "$name" checksum.vela >>"$install_lines"
done
cp -f zImage rd.gz vender grub_cksum.vela "$mnt"
rm -f "$mnt/hda1.tgz" "$mnt/updater" "$mnt/VERSION"
cp -f "$install_lines" "$mnt/checksum.vela"
sync
progress P 60

# The verification after a fresh mount (InstallAndVerify, boot_media.cpp;
# VELAChecksumFileVerify, boot/checksum_file_verify.cpp): each listed file's checksum command
# output through /tmp/cksum.tmp and its sample, against the partition's checksum file.
step boot-verify
close_partition
open_partition "$boot"
while read -r sum length name anchor sample; do
    cksum -o 3 "$mnt/$name" >/tmp/cksum.tmp
    read -r got_sum got_length _ </tmp/cksum.tmp
    sample_at "$mnt/$name" $((anchor - length))
    if [ "$got_sum $got_length $sample_sum" != "$sum $length $sample" ]; then
        echo "update_by_hand: $name does not verify" >&2
        exit 1
    fi
done <"$mnt/checksum.vela"
progress P 70
close_partition

# The factory partition (VELAFactoryUpdate, boot/factory_update.cpp; VELAFactoryUpdateFiles,
# boot/factory_update_files.cpp): its GRUB version read in one mount cycle (the update's copied
# there first when it has none), the update's read, and a second mount cycle in which nothing
# needs installing. The BIOS is up to date (VELABiosUpdate, boot/bios_update.cpp): no file work.
progress P 80
step factory
open_partition "$factory"
[ -e "$mnt/GRUB_VER" ] || cp -af GRUB_VER "$mnt/GRUB_VER"
read -r _ <"$mnt/GRUB_VER"
close_partition
read -r _ <GRUB_VER
open_partition "$factory"
close_partition
step bios
read -r _ </etc.defaults/VERSION
progress P 100

# The recover patch on the system partition (VELAMigrationBackup, boot/migration_backup.cpp):
# every regular file of the update directory but the archives, lists and signatures, copied
# into a fresh /tmpRoot/.vela/patch with their checksum lines collected per name, in directory
# order, as that directory's checksum file.
progress C 0
step migration-backup
files=()
while IFS= read -r name; do
    case $name in
        hda1.tgz | indexdb.txz | velahdpack_img.txz | checksum.vela | Velacorp.sig | RedBoot.msys) ;;
        *) files+=("$name") ;;
    esac
done < <(find . -mindepth 1 -maxdepth 1 -type f -printf '%f\n')
mkdir -p "$system_mnt"
mount "$system" "$system_mnt"
rm -rf "$recover"
mkdir -p -m 0755 "$recover"
cp -f -- "${files[@]}" "$recover"
: >"$recover_lines"
for name in "${files[@]}"; do
    grep -i -- "$name" checksum.vela >>"$recover_lines"
done
cp -af "$recover_lines" "$recover/checksum.vela"
umount -R "$system_mnt"

# The root archive (PlacePayload, place_payload.cpp): decompressed onto the volume, then its line
# in the volume's checksum file: the checksum command's output, anchor and sample.
step payload
xz -cd "$update/hda1.tgz" >"$volume/VelaUpgrade.tar"
cd "$volume"
line=$(cksum -o 3 VelaUpgrade.tar)
read -r _ length _ <<<"$line"
offset=$((((RANDOM << 30) | (RANDOM << 15) | RANDOM) % length))
[ "$offset" -lt $((length - 3)) ] || offset=$((length - 4))
sample_at VelaUpgrade.tar "$offset"
printf '%s %d %d\n' "$line" $((length + offset)) "$sample_sum" >"$volume/checksum.vela"
progress C 70

# The end (FinishPostUpdate, finish_post_update.cpp; Tail, updater.cpp): a sync, the running
# build read for the database dump (not needed by this build), the last log line, the backup
# directory removed.
step finish
progress C 100
sync
read -r _ </etc.defaults/VERSION
progress R 0
log_line "Congratulations!! The update has been completed!! Do configupdate when next bootup."
rm -rf "$backup"
step done
progress R 0
