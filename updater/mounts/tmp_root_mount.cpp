// TmpRootMount: the owner of the mounted "/tmpRoot", which mounts the system partition there and
// unmounts it as UnmountPath does.
#include "updater/mounts/tmp_root_mount.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "updater/mounts/system_partition.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater";

// The kernel's identifier of the mount at `path` (the topmost one); 0 when it does not give one.
uint64_t MountIdOf(const char *path) {
    struct statx st {};
    // The kernel can leave STATX_MNT_ID clear in stx_mask. The 0 returned then means "unknown",
    // and Unmount skips its identity check.
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0 ||
        (st.stx_mask & STATX_MNT_ID) == 0) {
        return 0;
    }
    return st.stx_mnt_id;
}

}  // namespace

namespace updater {

// Marks a mount as held without mounting anything, so the destructor unmounts whatever stands at
// kTmpRootPath at that time.
TmpRootMount TmpRootMount::Adopt(bool force) {
    TmpRootMount mount;
    mount.held_ = true;
    mount.force_ = force;
    return mount;
}

// ownOnly_ makes Mount pass readOnly as true to MountRootPartitionAt.
TmpRootMount TmpRootMount::OwnMountOnly() {
    TmpRootMount mount;
    mount.ownOnly_ = true;
    return mount;
}

// held_ is handed over and cleared in the source, so only one owner ever unmounts.
TmpRootMount::TmpRootMount(TmpRootMount &&other) noexcept
    : held_(std::exchange(other.held_, false)),
      force_(other.force_),
      ownOnly_(other.ownOnly_),
      mountId_(other.mountId_) {
    memcpy(device_, other.device_, sizeof(device_));
}

TmpRootMount &TmpRootMount::operator=(TmpRootMount &&other) noexcept {
    if (this != &other) {
        // Anything this owner holds is released before it takes over the other's mount.
        Unmount();
        held_ = std::exchange(other.held_, false);
        force_ = other.force_;
        ownOnly_ = other.ownOnly_;
        mountId_ = other.mountId_;
        memcpy(device_, other.device_, sizeof(device_));
    }
    return *this;
}

TmpRootMount::~TmpRootMount() {
    Unmount();
}

int TmpRootMount::Mount(const char *szDevPath, bool force) {
    bool mountedHere = false;
    const int result = MountRootPartitionAt(szDevPath, &mountedHere, ownOnly_);
    // With ownOnly_, a device found already mounted (0 returned, mountedHere false) is not held.
    // Otherwise a result of 0 is held either way.
    if (result == 0 && (!ownOnly_ || mountedHere)) {
        held_ = true;
        force_ = force;
        mountId_ = ownOnly_ ? MountIdOf(kTmpRootPath) : 0;
    }
    return result;
}

int TmpRootMount::MountSystemPartition(bool force) {
    // device_ is filled before Mount, so device() reports it even after a failed mount. It is
    // empty when the lookup itself fails.
    if (disk_sys_device_path_get(device_, sizeof(device_)) != 0 || Mount(device_, force) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", kTmpRootPath);
        return -1;
    }
    return 0;
}

int TmpRootMount::Unmount() {
    // held_ is cleared first, so a repeated call, or the destructor after an explicit Unmount,
    // does nothing.
    if (!std::exchange(held_, false)) {
        return 0;
    }
    // If the topmost mount's identifier no longer matches the one recorded, the hold is dropped
    // and 0 returned without unmounting.
    if (ownOnly_ && mountId_ != 0 && MountIdOf(kTmpRootPath) != mountId_) {
        VLOG(LOG_ERR, "%s is no longer the mount made here: left alone", kTmpRootPath);
        return 0;
    }
    return UnmountPathAs(kTmpRootPath, force_);
}

}  // namespace updater
