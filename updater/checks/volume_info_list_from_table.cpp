// VolumeInfoListFromTable: a VOLUME_INFO for each volume-table entry, with what the mount table
// and statfs say about its mount point. A failure adds nothing and frees what it built.
#include <cerrno>
#include <cstdlib>

#include "updater/checks/volume.h"
#include "updater/common/copy_text.h"
#include "updater/mounts/fs_info.h"
#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/volume_internal_lib";

// Copies the identity fields for every entry. The sizes, type and writable flag are set only when
// file-system information is present. Without it, those fields keep calloc's zeros, except fsType,
// which becomes -1.
void Fill(VOLUME_INFO *info, const VOLUME_TABLE_ENTRY &entry, const VOLUME_PATH_INFO &path,
          const FS_INFO *fs) {
    info->volumeNumber = path.volumeNumber;
    info->volumeKind = path.volumeKind;
    info->containerType = entry.containerType;
    updater::CopyText(info->szMountPoint, entry.szMountPoint);
    updater::CopyText(info->szDevPath, entry.szDevPath);
    if (fs == nullptr) {
        info->hasFSInfo = 0;
        info->fsType = -1;
        return;
    }
    info->hasFSInfo = 1;
    info->availBytes = fs->availBytes;
    info->totalBytes = fs->totalBytes;
    info->fsType = static_cast<int32_t>(fs->type);
    // A writable volume must not be marked crashed in the table, and its file system must not be
    // in the read-only state.
    info->writable = entry.status != VOLUME_STATUS_CRASHED && fs->state != FS_STATE_RO ? 1 : 0;
}

}  // namespace

// Reads each node's next pointer before freeing the node; a null list frees nothing.
void VolumeInfoFree(VOLUME_INFO *pList) {
    while (pList != nullptr) {
        VOLUME_INFO *next = pList->pNext;
        free(pList);
        pList = next;
    }
}

int VolumeInfoListFromTable(VOLUME_INFO **ppList, const VOLUME_TABLE_ENTRY *pEntries, int firstOnly,
                            int flags) {
    if (ppList == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    updater::UniqueVolumeInfo built;
    for (const VOLUME_TABLE_ENTRY *entry = pEntries; entry != nullptr; entry = entry->pNext) {
        updater::UniqueVolumeInfo info(static_cast<VOLUME_INFO *>(calloc(1, sizeof(VOLUME_INFO))));
        if (!info) {
            VLOG(LOG_ERR, "Fail to allocate. errno=%m");
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        // Internal and expansion-unit entries that hold a GlusterFS brick are dropped unless the
        // caller passes VOLUME_INFO_KEEP_GLUSTER_BRICK. Only a result of 1 drops them, so an error
        // from the check keeps the entry.
        const bool builtIn = (entry->location & (VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT)) != 0;
        if (builtIn && (flags & VOLUME_INFO_KEEP_GLUSTER_BRICK) == 0 &&
            VolumeIsUsedByGlusterfs(entry->szMountPoint) == 1) {
            continue;
        }
        VOLUME_PATH_INFO path{};
        // VolumePathParse returns 0 for a path form it does not know, and that fails the whole
        // call just as -1 does.
        if (VolumePathParse(entry->szMountPoint, &path) < 1) {
            VLOG(LOG_ERR, "Failed to parse volume path: %s", entry->szMountPoint);
            return -1;
        }
        updater::UniqueFsInfo fs;
        // A failure here is only logged. The entry is still added, and Fill treats a null
        // file-system pointer as no information.
        if (FSInfoGet(entry->szMountPoint, updater::UniqueFsInfo::Receiver(fs).get()) < 0) {
            VLOG(LOG_ERR, "Failed to get file system information: %s", entry->szMountPoint);
        }
        Fill(info.get(), *entry, path, fs.get());
        // The table entries come in reverse file order: putting each in front restores it.
        info.get()->pNext = built.release();
        built.reset(info.release());
        // firstOnly stops after the first entry actually added, so dropped brick entries do not
        // count.
        if (firstOnly != 0) {
            break;
        }
    }
    // Appends after whatever *ppList already holds instead of replacing it. An empty table adds
    // nothing and still returns 0.
    VOLUME_INFO **tail = ppList;
    while (*tail != nullptr) {
        tail = &(*tail)->pNext;
    }
    *tail = built.release();
    return 0;
}
