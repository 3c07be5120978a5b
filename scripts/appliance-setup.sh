#!/bin/bash
# Sets the appliance sandbox up as the demo's appliance, then runs a command on it (by default an
# interactive shell): an installed system of build 25556 of model vela_x86_64_vs920 ("/initrd"
# present), its system partition /dev/md0 (a 256 MiB ext2 image on a loop device, which --check
# and the update measure), the data volume /volume1 (a 512 MiB tmpfs) and the boot partition
# /dev/velaboot2 holding that release's boot files with their checksum file (which the update
# backs up before it replaces them). The project's tools (build/tools, tools/) are put first on
# PATH. It runs inside the sandbox, from the source tree, after a build into build/:
#
#   build/tests/sandbox/appliance-run [--fast-sleep] -- bash scripts/appliance-setup.sh [COMMAND...]
#
# Everything it makes goes with the sandbox; the loop device detaches itself when the command ends.
set -euo pipefail
case ${1:-} in
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
esac
[ -n "${APPLIANCE_SYSLOG:-}" ] || {
    echo "appliance-setup.sh: run me inside the sandbox: build/tests/sandbox/appliance-run -- bash $0" >&2
    exit 2
}
cd "$(dirname "$0")/.."
root=$PWD
velacksum=$root/build/tools/velacksum
for program in "$velacksum" "$root/build/updater" "$root/build/tools/updater-status" \
    "$root/build/tests/sandbox/appliance_loop"; do
    [ -x "$program" ] || {
        echo "appliance-setup.sh: no $program: build first (see the README)" >&2
        exit 2
    }
done
# shellcheck source=scripts/progress.sh
. "$root/scripts/progress.sh"

# The system partition is an image on a loop device that the sandbox's loop holder attaches with
# autoclear, as it attaches the boot partitions: the holder runs the rest of this script.
if [ "${APPLIANCE_SYSTEM_PARTITION:-}" != attached ]; then
    truncate -s 256M /tmp/system.img
    mkfs.ext2 -q -F /tmp/system.img
    export APPLIANCE_SYSTEM_PARTITION=attached
    exec "$root/build/tests/sandbox/appliance_loop" /dev/md0=/tmp/system.img -- \
        /bin/bash "$root/scripts/appliance-setup.sh" "$@"
fi

phase "The appliance: build 25556 of model vela_x86_64_vs920 (scripts/appliance-setup.sh)"
touch /initrd                                   # an installed system, not the installer
mkdir -p /volume1
mount -t tmpfs -o size=512m volume1 /volume1    # the data volume
echo "  system partition /dev/md0 (256 MiB, ext2), data volume /volume1 (512 MiB)"

# The running release's boot files on the boot partition, with their checksum file.
"$root/tools/make-update-dir" --checksum-tool "$velacksum" --build 25556 --no-archive \
    /tmp/running-release >/dev/null 2>&1
boot=$(mktemp -d /tmp/boot.XXXXXX)
mount /dev/velaboot2 "$boot"
cp /tmp/running-release/{zImage,rd.gz,grub_cksum.vela} "$boot/"
cp /tmp/running-release/vender "$boot/vendor"
"$velacksum" write "$boot" >/dev/null
echo "  boot partition /dev/velaboot2: $(cd "$boot" && ls | grep -v lost+found | tr '\n' ' ')"
umount "$boot"
rmdir "$boot"

export PATH=$root/build/tools:$root/tools:$PATH
if [ $# -gt 0 ]; then
    exec "$@"
fi
cat <<'TEXT'
  Ready: a shell on the appliance (exit leaves the sandbox, and everything goes with it).
  Try an update by hand as the README shows, beginning with
    make-update-dir --updater build/updater /volume1/upd@te
TEXT
export PS1='appliance# '
exec bash --norc -i
