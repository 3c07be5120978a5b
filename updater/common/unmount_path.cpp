// UnmountPath: unmounts a mount point through the shell, forcibly in network-install mode; and
// the owner of the mounted "/tmpRoot", which mounts the system partition there and unmounts it
// the same way.
#include <cstring>
#include <string>
#include <utility>

#include "updater/common/shell_status.h"
#include "updater/common/updater_settings.h"
#include "updater/common/updater_util.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int UnmountPath(const char *szMountPoint) {
    return updater::UnmountPathAs(szMountPoint, updater::GetSettings().networkInstall != 0);
}

namespace updater {

int UnmountPathAs(const char *szMountPoint, bool force) {
    if (szMountPoint == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const char *options = force ? " -f " : " -R ";
    // The parentheses make the right side a std::string before the program name is joined to it.
    return ShellExitStatus(vela::program::kUmount + (options + vela::ShellQuote(szMountPoint)));
}

// Takes over a mount made elsewhere: the object unmounts /tmpRoot when it is destroyed, with
// `force` choosing -f or -R.
TmpRootMount TmpRootMount::Adopt(bool force) {
    TmpRootMount mount;
    mount.held_ = true;
    mount.force_ = force;
    return mount;
}

// The source is left not held, so only one owner ever unmounts.
TmpRootMount::TmpRootMount(TmpRootMount &&other) noexcept
    : held_(std::exchange(other.held_, false)), force_(other.force_) {
    memcpy(device_, other.device_, sizeof(device_));
}

// Whatever this object held is unmounted before it takes over the other's mount.
TmpRootMount &TmpRootMount::operator=(TmpRootMount &&other) noexcept {
    if (this != &other) {
        Unmount();
        held_ = std::exchange(other.held_, false);
        force_ = other.force_;
        memcpy(device_, other.device_, sizeof(device_));
    }
    return *this;
}

TmpRootMount::~TmpRootMount() {
    Unmount();
}

// MountRootPartition also returns 0 when the device is already mounted at /tmpRoot, so such a
// mount is then held and unmounted by this object too.
int TmpRootMount::Mount(const char *szDevPath, bool force) {
    const int result = MountRootPartition(szDevPath);
    if (result == 0) {
        held_ = true;
        force_ = force;
    }
    return result;
}

int TmpRootMount::MountSystemPartition(bool force) {
    if (disk_sys_device_path_get(device_, sizeof(device_)) != 0 || Mount(device_, force) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", kTmpRootPath);
        return -1;
    }
    return 0;
}

// held_ is cleared before the unmount runs, so a later call or the destructor does nothing, even
// when this unmount failed.
int TmpRootMount::Unmount() {
    if (!std::exchange(held_, false)) {
        return 0;
    }
    return UnmountPathAs(kTmpRootPath, force_);
}

}  // namespace updater
