// Mounted file systems: what the mount table and statfs say about a mount point, and the mount
// directories the mount table lists. Records are freed by their free operation.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <utility>

#include "vlib_scoped.h"
#include "vlib_szlist.h"

// File-system type codes.
enum {
    FS_TYPE_FAT = 0,
    FS_TYPE_EXT3 = 1,  // ext2/ext3, and tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_GVFS = 12,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_HBKPVFS = 20,
};

// Mount state.
enum {
    FS_STATE_RW = 1,
    FS_STATE_RO = 2,  // options begin with "ro" or contain "corrupt"
};

// What the mount table and statfs say about one mount point.
typedef struct _FS_INFO {
    char szMountPath[256];
    char szDevice[256];
    uint64_t availBytes;
    uint64_t totalBytes;
    uint32_t state;
    uint32_t type;
    uint64_t freeInodes;
    uint64_t totalInodes;
} FS_INFO;

// Flags of a mount-path filter.
enum {
    FS_PATH_RW = 1,  // keep read-write mounts
    FS_PATH_RO = 2,  // keep read-only mounts
};

// Which mounts FSPathEnum lists: those under a path prefix (none: all) with the given flags
// (0: both read-write and read-only).
typedef struct _FS_PATH_FILTER {
    const char *szPrefix;
    int flags;
} FS_PATH_FILTER;

// Fills ppFSInfo[i] (an array it allocates, one slot per path of pPaths) for every path that is a
// mount point with a known file system. Returns the number of filled slots, or -1 with
// *pppFSInfo set to none.
int FSInfoGetAll(const VLIBSzList *pPaths, FS_INFO ***pppFSInfo);
// FSInfoGetAll for one path: *ppFSInfo is the record, none when the path is not mounted there.
int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo);
void FSInfoFree(FS_INFO *pFSInfo);
// Appends the mount directories that pass `pFilter` (none: all) to *ppList, in mount-table order.
// 0 or -1.
int FSPathEnum(const FS_PATH_FILTER *pFilter, VLIBSzList **ppList);
// Bytes available to unprivileged users on the file system of `szPath`; 0 on any failure.
uint64_t FSAvailSizeGet(const char *szPath);

namespace updater {

// Owner of an FS_INFO record, released with FSInfoFree when the owner ends.
struct FsInfoTraits {
    static FS_INFO *InvalidValue() { return nullptr; }
    static void Free(FS_INFO *pFSInfo) { FSInfoFree(pFSInfo); }
};
using UniqueFsInfo = vela::Scoped<FsInfoTraits>;

// Owns the slot array of FSInfoGetAll for `count` paths: every filled record, then the array.
//     updater::FsInfoSlots slots(paths->count);
//     FSInfoGetAll(paths, slots.Receive());
class FsInfoSlots {
  public:
    explicit FsInfoSlots(int count) : count_(count) {}
    FsInfoSlots(const FsInfoSlots &) = delete;
    FsInfoSlots &operator=(const FsInfoSlots &) = delete;
    ~FsInfoSlots() { reset(); }

    // Where FSInfoGetAll stores the array; whatever was held before is freed first.
    FS_INFO ***Receive() {
        reset();
        return &slots_;
    }
    // Frees what is held and takes `slots`, an array of `count` slots allocated with malloc.
    void reset(FS_INFO **slots = nullptr) {
        FS_INFO **old = std::exchange(slots_, slots);
        if (old != nullptr) {
            for (int i = 0; i < count_; ++i) {
                FSInfoFree(old[i]);
            }
            free(old);
        }
    }
    FS_INFO **get() const { return slots_; }
    explicit operator bool() const { return slots_ != nullptr; }
    // Hands the array and its records on.
    [[nodiscard]] FS_INFO **release() { return std::exchange(slots_, nullptr); }
    // Hands one record on; its slot becomes empty.
    [[nodiscard]] FS_INFO *TakeSlot(int i) { return std::exchange(slots_[i], nullptr); }

  private:
    FS_INFO **slots_ = nullptr;
    int count_;
};

}  // namespace updater
