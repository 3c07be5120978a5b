// Boot partition access and locking: the boot semaphore, the installation reference count and the
// mount of one boot partition at "/tmp/bootmnt". An open that fails gives back what it took; the
// lock order is semaphore then count, released in the reverse order. A mount left at "/tmp/bootmnt"
// by a holder that died is removed by the next open.
#include "updater/mounts/boot_lock.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "updater/common/fixed_paths.h"
#include "updater/common/fresh_file.h"
#include "updater/common/stop_request.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"
#include "vlib_servicecfg.h"

namespace {

constexpr char kUnit[] = "boot/boot_lock";

constexpr size_t kDevicePathSize = 4096;

// One semaphore operation on semaphore 0 of the boot set, undone by the kernel if we die. A wait
// interrupted by a signal (a caught one, or a stop and continue) goes on waiting, unless an update
// run was asked to stop before it changed anything (the wait then fails with EINTR).
bool SemaphoreStep(int semId, short delta) {
    sembuf step{};
    step.sem_num = 0;
    step.sem_op = delta;
    step.sem_flg = SEM_UNDO;
    int result = 0;
    do {
        result = semop(semId, &step, 1);
    } while (result != 0 && errno == EINTR && !updater::WaitsCutShort());
    if (result != 0) {
        VLOG(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return false;
    }
    return true;
}

// Writes the one-byte command `byte` ("1" raise, "0" lower) to the installation reference count.
// `what` names the change in the failure message ("inc" or "dec").
bool ChangeInstallCount(char byte, const char *what) {
    vela::UniqueFd entry(open(vela::platform::kInstallFlag, O_RDWR | O_CLOEXEC));
    if (!entry) {
        VLOG_OP(LOG_ERR, kUnit, "failed to open %s", vela::platform::kInstallFlag);
        return false;
    }
    if (VLIBCProcWrite(entry.get(), &byte, 1) != 1) {
        VLOG_OP(LOG_ERR, kUnit, "failed to %s refcnt on %s", what, vela::platform::kInstallFlag);
        return false;
    }
    return true;
}

// Tries at the mount directory when something is planted there again after it was cleared.
constexpr int kMountDirAttempts = 3;

// The mount directory is a fixed name under /tmp, where any user may have put something first.
// Only a directory of our own is mounted over, and the decision is taken on what is held open
// (never following a link), not on a second look-up of the name: a symbolic link, or anything
// else of another user, is cleared away (then ours is made as "mkdir -p" makes it, in this
// process: 0777 under the umask, parents included). A file of our own that
// is not a directory is left alone, and the mkdir fails on it. An empty owner when no directory
// of ours can be had.
vela::UniqueFd OpenOwnMountDirectory(const char *dir) {
    for (int attempt = 0; attempt < kMountDirAttempts; ++attempt) {
        vela::UniqueFd held(open(dir, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (held) {
            struct stat st {};
            if (fstat(held.get(), &st) != 0) {
                return vela::UniqueFd();
            }
            const bool ours = st.st_uid == geteuid();
            if (S_ISDIR(st.st_mode) && ours) {
                return held;
            }
            if ((S_ISLNK(st.st_mode) || !ours) && !updater::ClearFixedName(dir)) {
                return vela::UniqueFd();
            }
        } else if (errno != ENOENT) {
            return vela::UniqueFd();
        }
        if (VELAFSMkdirP(dir, nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                         static_cast<mode_t>(-1)) != 0) {
            return vela::UniqueFd();
        }
    }
    return vela::UniqueFd();
}

// The path through which a mount lands on the directory held open as `dir`, whatever has since
// happened to its name.
std::string HeldPath(const vela::UniqueFd &dir) {
    return "/proc/self/fd/" + std::to_string(dir.get());
}

// Called with the boot lock held. The holder of the lock owns the mount directory, so whatever is
// mounted there now was left by a holder that died with the partition open: it is unmounted (every
// layer of it) before the partition is mounted again. False when a mount there cannot be removed.
bool RemoveStaleMounts(const char *dir) {
    int removed = 0;
    while (umount2(dir, UMOUNT_NOFOLLOW) == 0) {
        ++removed;
    }
    const int error = errno;
    if (removed > 0) {
        VLOG_OP(LOG_ERR, kUnit, "removed a stale mount at %s left by a holder that died", dir);
    }
    // EINVAL: nothing (more) mounted there; ENOENT: the directory does not exist yet.
    if (error == EINVAL || error == ENOENT) {
        return true;
    }
    VLOG_OP(LOG_ERR, kUnit, "failed to remove the stale mount at %s (errno:%d)", dir, error);
    return false;
}

}  // namespace

extern "C" int VELABootSemGet(int *pSemId) {
    if (pSemId == nullptr) {
        return 0;
    }
    int semId = semget(kVelaBootSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semId >= 0) {
        if (semctl(semId, 0, SETVAL, 1) != 0) {
            return 0;
        }
    } else if (errno == EEXIST) {
        // A set made earlier (perhaps by another process now holding it) keeps its value. A -1
        // here makes the following semaphore operation fail with its own message.
        semId = semget(kVelaBootSemKey, 1, 0666);
    } else {
        return 0;
    }
    *pSemId = semId;
    return 1;
}

extern "C" int VELABootSemSignal(void) {
    int semId = -1;
    if (VELABootSemGet(&semId) == 0) {
        VLOG(LOG_ERR, "VELABootSemGet fail\n");
        return 0;
    }
    return SemaphoreStep(semId, 1) ? 1 : 0;
}

extern "C" int VELABootLock(void) {
    int semId = -1;
    if (VELABootSemGet(&semId) == 0) {
        VLOG(LOG_ERR, "VELABootSemGet fail\n");
        VLOG(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!SemaphoreStep(semId, -1)) {
        VLOG(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!ChangeInstallCount('1', "inc")) {
        VELABootSemSignal();
        return 0;
    }
    return 1;
}

extern "C" int VELABootUnlock(void) {
    const int result = ChangeInstallCount('0', "dec") ? 1 : 0;
    if (VELABootSemSignal() == 0) {
        VLOG(LOG_ERR, "Signal fail");
    }
    return result;
}

extern "C" int VELABootDeviceMount(const char *szDevice, const char *szDir) {
    if (szDevice == nullptr || szDir == nullptr) {
        return -1;
    }
    const vela::UniqueFd dir = OpenOwnMountDirectory(szDir);
    if (!dir) {
        VLOG_OP(LOG_ERR, kUnit, "failed to mkdir.");
        return -1;
    }
    const std::string target = HeldPath(dir);
    if (mount(szDevice, target.c_str(), "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;  // mounted elsewhere already: no second file system, no message
    }
    if (mount(szDevice, target.c_str(), "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        VLOG_OP(LOG_ERR, kUnit, "failed to mount boot device %s %s (errno:%d)", szDevice, szDir,
                errno);
    }
    return -1;
}

extern "C" int VELABootPartitionAccess(const char *szDevice, int operation) {
    char device[kDevicePathSize] = {};
    strncpy(device, szDevice != nullptr ? szDevice : vela::platform::kBootPartition,
            sizeof(device) - 1);
    if (operation != VELA_BOOT_ACCESS_OPEN) {
        // The close does not look at the device: whatever is at the mount directory goes.
        umount2(vela::platform::kBootMountPoint, UMOUNT_NOFOLLOW);
        VELABootUnlock();
        return 0;
    }
    // A failed lock has given back what it took; the open then fails, so that no close follows.
    if (VELABootLock() == 0) {
        return -1;
    }
    if (!RemoveStaleMounts(vela::platform::kBootMountPoint) ||
        VELABootDeviceMount(device, vela::platform::kBootMountPoint) != 0) {
        VELABootUnlock();
        return -1;
    }
    return 0;
}

extern "C" int VELABootMount(void) {
    return VELABootPartitionAccess(vela::platform::kBootPartition, VELA_BOOT_ACCESS_OPEN);
}

extern "C" int VELABootUnmount(void) {
    return VELABootPartitionAccess(vela::platform::kBootPartition, VELA_BOOT_ACCESS_CLOSE);
}

extern "C" int VELAFactoryMount(void) {
    return VELABootPartitionAccess(vela::platform::kFactoryPartition, VELA_BOOT_ACCESS_OPEN);
}

extern "C" int VELAFactoryUnmount(void) {
    return VELABootPartitionAccess(vela::platform::kFactoryPartition, VELA_BOOT_ACCESS_CLOSE);
}

namespace {

// Takes the boot semaphore when it is free, without waiting; errno EWOULDBLOCK when it is held.
bool TryBootSemaphore() {
    int semId = -1;
    if (VELABootSemGet(&semId) == 0) {
        return false;
    }
    sembuf step{};
    step.sem_num = 0;
    step.sem_op = -1;
    step.sem_flg = SEM_UNDO | IPC_NOWAIT;
    int result = 0;
    do {
        result = semop(semId, &step, 1);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EAGAIN) {
        errno = EWOULDBLOCK;
    }
    return result == 0;
}

// `device` mounted read-only at the empty directory `dir`, as a boot partition is mounted; the
// root of the mount held open and the mount detached. An empty owner, errno set, when it fails.
vela::UniqueFd MountDetachedReadOnly(const char *device, const char *dir) {
    constexpr unsigned long kFlags = MS_RDONLY | MS_SILENT;
    if (mount(device, dir, "ext2", kFlags, nullptr) != 0) {
        const int ext2Error = errno;
        if (ext2Error == EBUSY) {
            return vela::UniqueFd();
        }
        if (mount(device, dir, "vfat", kFlags, nullptr) != 0) {
            // Why the device did not mount, unless it merely holds no ext2 file system.
            if (ext2Error != EINVAL) {
                errno = ext2Error;
            }
            return vela::UniqueFd();
        }
    }
    vela::UniqueFd root(open(dir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int error = errno;
    umount2(dir, MNT_DETACH | UMOUNT_NOFOLLOW);
    errno = error;
    return root;
}

}  // namespace

updater::BootPartitionLook updater::BootPartitionLook::Open(const char *device) {
    BootPartitionLook look;
    if (!TryBootSemaphore()) {
        look.error_ = errno;
        return look;
    }
    look.semaphore_.reset(true);
    char dir[sizeof(updater::kBootLookDirTemplate)];
    memcpy(dir, updater::kBootLookDirTemplate, sizeof(dir));
    if (mkdtemp(dir) == nullptr) {
        look.error_ = errno;
        look.semaphore_.reset();
        return look;
    }
    look.root_ = MountDetachedReadOnly(device, dir);
    look.error_ = look.root_ ? 0 : errno;
    rmdir(dir);
    if (!look.root_) {
        look.semaphore_.reset();
    }
    return look;
}
