// Mounting and unmounting the installed system's root partition at "/tmpRoot" (kTmpRootPath), and
// its owner. Network-install mode unmounts forcibly.
#pragma once

#include <stdint.h>

#include "updater/common/fixed_paths.h"

// Mounts `szDevPath` at "/tmpRoot" (made when missing) unless it is mounted there already. Returns
// 0, or the non-zero exit status of the failed mkdir or mount (-1 when none ran).
int MountRootPartition(const char *szDevPath);
// Unmounts `szMountPoint` ("umount -R", or "umount -f" in network-install mode, where "/initrd"
// is absent). Returns the command's exit status: 0 when unmounted, -1 when it did not run.
int UnmountPath(const char *szMountPoint);

namespace updater {

// MountRootPartition, telling in *mountedHere whether it mounted the device (false when it found
// it mounted there already, or failed). With `readOnly` (a dry run) read-only, and without loading
// the journal of an ext3/ext4 file system, which even a read-only mount would otherwise replay
// onto the disk.
int MountRootPartitionAt(const char *szDevPath, bool *mountedHere, bool readOnly);

// UnmountPath with the mode given: "umount -f" when `force`, else "umount -R".
int UnmountPathAs(const char *szMountPoint, bool force);

// Holds "/tmpRoot" mounted: when the owner ends it is unmounted as UnmountPathAs does, unless
// released. Moves, never copies.
//     updater::TmpRootMount root;
//     if (root.MountSystemPartition(force) != 0) { ... }  // unmounted on every return
class TmpRootMount {
  public:
    TmpRootMount() = default;
    // Takes charge of whatever is or will be mounted at "/tmpRoot" during the owner's life.
    static TmpRootMount Adopt(bool force);
    // Takes charge only of a mount that the owner's Mount makes itself, read-only (a dry run): a
    // device found mounted at "/tmpRoot" already is left alone, and so is whatever has been
    // mounted there over the owner's mount by the time it ends.
    static TmpRootMount OwnMountOnly();
    TmpRootMount(TmpRootMount &&other) noexcept;
    TmpRootMount &operator=(TmpRootMount &&other) noexcept;
    TmpRootMount(const TmpRootMount &) = delete;
    TmpRootMount &operator=(const TmpRootMount &) = delete;
    ~TmpRootMount();

    // MountRootPartition(szDevPath); the owner holds the mount when that returns 0.
    int Mount(const char *szDevPath, bool force);
    // Mounts the system partition's device (disk_sys_device_path_get) at "/tmpRoot" as Mount
    // does. 0; otherwise non-zero, with "fail to mount root partition at /tmpRoot" logged.
    int MountSystemPartition(bool force);
    // The device that MountSystemPartition tried; empty before, or when none is known.
    const char *device() const { return device_; }
    // Unmounts now: UnmountPathAs's result, 0 when nothing is held.
    int Unmount();
    // Leaves the mount in place for good.
    void Release() { held_ = false; }
    bool held() const { return held_; }

  private:
    bool held_ = false;
    bool force_ = false;
    bool ownOnly_ = false;
    uint64_t mountId_ = 0;  // with ownOnly_: the mount made, when the kernel names it (else 0)
    char device_[32] = {};
};

}  // namespace updater
