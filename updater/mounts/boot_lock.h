// Boot partition access: the system-wide boot lock (a System V semaphore plus the kernel's
// installation reference count) and the mount of one boot partition at "/tmp/bootmnt". Every
// access to "/dev/velaboot1" or "/dev/velaboot2" goes through here; a successful open is matched
// by exactly one close, a failed open has given back everything it took.
#pragma once

#include <string>
#include <utility>

#include "vlib_platform.h"
#include "vlib_scoped.h"

// The boot semaphore's key (the devices, the mount point and the installation count are those of
// vlib_platform.h).
inline constexpr int kVelaBootSemKey = 0x23157091;

// Operation argument of VELABootPartitionAccess.
enum { VELA_BOOT_ACCESS_CLOSE = 0, VELA_BOOT_ACCESS_OPEN = 1 };

extern "C" {

// Creates the boot semaphore set (value 1 = free) or opens the existing one without touching its
// value, and stores its identifier in *pSemId. 1 = identifier stored, 0 = failure.
int VELABootSemGet(int *pSemId);
// Gives the boot semaphore back (+1, SEM_UNDO). 1 = released, 0 = failure (logged).
int VELABootSemSignal(void);
// Waits, without a time limit and through interruptions by signals, for the boot semaphore, then
// raises the installation reference count. 1 = lock held and count raised; 0 = failure, nothing
// held.
int VELABootLock(void);
// Lowers the installation reference count, then releases the semaphore (always).
// 1 = count lowered, 0 = lowering failed.
int VELABootUnlock(void);
// Mounts `szDevice` at `szDir`, a directory of our own: a symbolic link, or anything of another
// user, standing there is cleared away first (an empty directory removed, any other directory
// renamed aside to "<szDir>.XXXXXX", anything else unlinked), and a missing directory is made by
// this process itself as "mkdir -p" would make it (0777 under the umask, parents included; no
// program is started); a file of our own that is not a directory is left alone and fails the
// mount. "ext2", then "vfat", both with MS_SILENT, onto the directory held open, never through a
// link; an EBUSY on the first attempt fails at once and silently. 0 = mounted, -1 = failure.
int VELABootDeviceMount(const char *szDevice, const char *szDir);
// Open (operation 1): lock, then mount `szDevice` (null = "/dev/velaboot2") at "/tmp/bootmnt";
// 0 = mounted and locked, -1 = failure with nothing held (a failed lock fails the open).
// Close (any other operation): unmount "/tmp/bootmnt", then unlock; always 0.
int VELABootPartitionAccess(const char *szDevice, int operation);
// VELABootPartitionAccess("/dev/velaboot2", 1) and its close.
int VELABootMount(void);
int VELABootUnmount(void);
// VELABootPartitionAccess("/dev/velaboot1", 1) and its close.
int VELAFactoryMount(void);
int VELAFactoryUnmount(void);

}  // extern "C"

namespace updater {

enum class BootPartition { kNone, kBoot, kFactory };

// Closes an opened partition with its matching close (VELABootUnmount or VELAFactoryUnmount).
struct OpenedBootPartitionTraits {
    static BootPartition InvalidValue() { return BootPartition::kNone; }
    static void Free(BootPartition partition) {
        if (partition == BootPartition::kFactory) {
            VELAFactoryUnmount();
        } else {
            VELABootUnmount();
        }
    }
};

// Owner of an opened boot or factory partition, mounted at "/tmp/bootmnt": it is closed exactly
// once, by Close() or when the owner goes away; an owner whose open failed holds nothing and
// never closes anything.
class [[nodiscard]] BootPartitionHold {
  public:
    BootPartitionHold() = default;

    // VELABootMount(), tried up to `tries` times in a row until it succeeds; an empty owner when
    // every try failed.
    static BootPartitionHold OpenBoot(int tries = 1) {
        for (int attempt = 0; attempt < tries; ++attempt) {
            if (VELABootMount() == 0) {
                return BootPartitionHold(BootPartition::kBoot);
            }
        }
        return BootPartitionHold();
    }
    // VELAFactoryMount(); an empty owner when it failed.
    static BootPartitionHold OpenFactory() {
        return BootPartitionHold(VELAFactoryMount() == 0 ? BootPartition::kFactory
                                                         : BootPartition::kNone);
    }

    // Whether a partition is open and not yet closed.
    explicit operator bool() const { return static_cast<bool>(held_); }
    BootPartition partition() const { return held_.get(); }

    // The matching close, now; nothing when nothing is held.
    void Close() { held_.reset(); }

  private:
    explicit BootPartitionHold(BootPartition partition) : held_(partition) {}

    vela::Scoped<OpenedBootPartitionTraits> held_;
};

// Gives the boot semaphore back (VELABootSemSignal); the value says whether it is held.
struct BootSemaphoreTraits {
    static bool InvalidValue() { return false; }
    static void Free(bool /*held*/) { VELABootSemSignal(); }
};

// A look at a boot partition that changes nothing, for a dry run. The boot semaphore is taken
// without waiting (the installation count is left alone), so that no update writes the partition
// meanwhile; the partition is mounted read-only and at once detached from every path, reached
// only through this owner's directory descriptor: when the owner goes, or the process is killed,
// the mount goes with it and the semaphore is given back. Nothing is mounted at "/tmp/bootmnt".
class [[nodiscard]] BootPartitionLook {
  public:
    BootPartitionLook() = default;

    // Looks at `device` ("ext2", then "vfat"). An empty owner when it cannot, error() saying why:
    // EWOULDBLOCK when another process holds the boot semaphore (an update at work), EBUSY when
    // the partition is mounted read-write elsewhere, else the error of the failed step.
    static BootPartitionLook Open(const char *device);

    explicit operator bool() const { return static_cast<bool>(root_); }
    int error() const { return error_; }
    // A path to the partition's root directory, usable while the owner lives.
    std::string dir() const { return "/proc/self/fd/" + std::to_string(root_.get()); }

  private:
    vela::Scoped<BootSemaphoreTraits> semaphore_;
    vela::UniqueFd root_;
    int error_ = 0;
};

}  // namespace updater
