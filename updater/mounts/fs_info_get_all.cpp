// FSInfoGetAll: mount source, state, sizes and file-system type of the asked mount points, from
// the mount table and statfs. Every record and the array are released on every failure path.
#include <sys/statfs.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "updater/common/copy_text.h"
#include "updater/mounts/fs_info.h"
#include "updater/mounts/mount_table.h"
#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "lib/fs_info_get";

using updater::OptionsBeginWith;

// Types known by the mount table's file-system name.
struct NamedType {
    const char *name;
    uint32_t type;
};
// Names are checked before magics, so an "ext4" mount gets FS_TYPE_EXT4 even though its magic is
// listed as FS_TYPE_EXT3.
constexpr NamedType kNamedTypes[] = {
    {"ext4", FS_TYPE_EXT4},
    {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
    {"fuse.velahbkpvfs", FS_TYPE_HBKPVFS},
    {"fuseblk.ntfs", FS_TYPE_NTFS},
    {"fuse.ntfs", FS_TYPE_NTFS},
};

// Types known by the statfs magic number.
struct MagicType {
    unsigned long magic;
    uint32_t type;
};
// A magic missing from both tables leaves the mount untyped, and TypeOf's caller then drops its
// record.
constexpr MagicType kMagicTypes[] = {
    {0x4d44, FS_TYPE_FAT},       {0xef53, FS_TYPE_EXT3},      {0x01021994, FS_TYPE_EXT3},
    {0x9123683e, FS_TYPE_BTRFS}, {0x5346544e, FS_TYPE_NTFS},  {0xfe534d42, FS_TYPE_CIFS},
    {0xff534d42, FS_TYPE_CIFS},  {0x482b, FS_TYPE_HFSPLUS},   {0x9660, FS_TYPE_ISO9660},
    {0x15013346, FS_TYPE_UDF},   {0x24051905, FS_TYPE_UBIFS}, {0x61756673, FS_TYPE_AUFS},
    {0x6969, FS_TYPE_NFS},       {0x2011bab0, FS_TYPE_EXFAT},
};

// The type code of a mount, by its name first and then by the magic; false when neither knows it.
bool TypeOf(const char *name, unsigned long magic, uint32_t *type) {
    for (const NamedType &known : kNamedTypes) {
        if (strcmp(name, known.name) == 0) {
            *type = known.type;
            return true;
        }
    }
    for (const MagicType &known : kMagicTypes) {
        if (magic == known.magic) {
            *type = known.type;
            return true;
        }
    }
    return false;
}

}  // namespace

// free(nullptr) does nothing, so FsInfoSlots may pass empty slots here.
void FSInfoFree(FS_INFO *pFSInfo) {
    free(pFSInfo);
}

int FSInfoGetAll(const VLIBSzList *pPaths, FS_INFO ***pppFSInfo) {
    if (pPaths == nullptr || pppFSInfo == nullptr) {
        VLOG(LOG_ERR, "null input found in FSInfoGetAll()");
        return -1;
    }
    *pppFSInfo = nullptr;
    // The owner closes the table on every return, including the early memory failures.
    updater::UniqueMountTable table(setmntent(updater::kMountTable, "r"));
    if (!table) {
        VLOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const int count = pPaths->count;
    updater::FsInfoSlots slots(count);
    // calloc zeroes every slot, so unmatched paths stay null. With no paths one slot is still
    // allocated, so a zero-path call returns a non-null array and 0.
    slots.reset(static_cast<FS_INFO **>(calloc(count > 0 ? count : 1, sizeof(FS_INFO *))));
    if (!slots) {
        VLOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }

    int found = 0;
    // If pPaths holds "/a" twice and "/a" is mounted twice, the first entry fills slot 0, next
    // becomes 1, and the second entry fills slot 1.
    int next = 0;  // where the search for the next mount point starts
    struct mntent entry {};
    char buffer[updater::kMountEntrySize];
    // The count > 0 guard keeps the modulo below from dividing by zero. A getmntent_r error ends
    // the loop just as the end of the table does.
    while (count > 0 && getmntent_r(table.get(), &entry, buffer, sizeof(buffer)) != nullptr) {
        if (strcmp(entry.mnt_type, updater::kAufsType) == 0) {
            continue;
        }
        int slot = -1;
        for (int step = 0; step < count; ++step) {
            // Wraps around the list: with count 3 and next 2 the candidates are 2, 0, 1. A filled
            // slot is passed over, so each slot holds at most one entry.
            int candidate = (next + step) % count;
            const char *path = VLIBCSzListGet(pPaths, candidate);
            if (slots.get()[candidate] == nullptr && path != nullptr &&
                strcmp(path, entry.mnt_dir) == 0) {
                slot = candidate;
                break;
            }
        }
        if (slot < 0) {
            continue;
        }
        next = (slot + 1) % count;
        const char *path = VLIBCSzListGet(pPaths, slot);
        // The owner frees the record when a later step continues or returns, so only a fully typed
        // record reaches a slot.
        updater::UniqueFsInfo info(static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO))));
        if (!info) {
            VLOG(LOG_ERR, "Failed to calloc for %s", path);
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        FS_INFO *record = info.get();
        updater::CopyText(record->szMountPath, path);
        updater::CopyText(record->szDevice, entry.mnt_fsname);
        // Options such as "ro,relatime" mark the mount read-only, and so does "corrupt" anywhere
        // in them.
        bool readOnly =
            OptionsBeginWith(entry, "ro") || strstr(entry.mnt_opts, "corrupt") != nullptr;
        record->state = readOnly ? FS_STATE_RO : FS_STATE_RW;

        struct statfs fs {};
        // The device comes from the table entry, while the sizes come from whatever statfs reaches
        // at the path. On failure the slot stays empty, so a later entry for the same directory
        // may still fill it.
        if (statfs(path, &fs) != 0) {
            VLOG(LOG_ERR, "Failed to statfs %s", path);
            continue;
        }
        const uint64_t blockSize = static_cast<uint64_t>(fs.f_bsize);
        record->availBytes = blockSize * static_cast<uint64_t>(fs.f_bavail);
        record->totalBytes = blockSize * static_cast<uint64_t>(fs.f_blocks);
        record->freeInodes = static_cast<uint64_t>(fs.f_ffree);
        record->totalInodes = static_cast<uint64_t>(fs.f_files);
        // Magic numbers are 32 bits wide, whatever the width and sign of f_type.
        const unsigned long magic = static_cast<unsigned long>(fs.f_type) & 0xffffffffUL;
        if (!TypeOf(entry.mnt_type, magic, &record->type)) {
            continue;
        }
        // The slot takes ownership of the record, and found counts the filled slots.
        slots.get()[slot] = info.release();
        ++found;
    }
    *pppFSInfo = slots.release();
    // Returns 0 with a non-null array when none of the paths is a mount point of a known type.
    return found;
}
