// FSPathEnum: the mount directories of the mount table that pass a prefix and read-write /
// read-only filter, in table order. A list that cannot take every match is reported as a failure.
#include <cstring>

#include "updater/mounts/fs_info.h"
#include "updater/mounts/mount_table.h"
#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "lib/fs_path_enum";

using updater::OptionsBeginWith;

bool Passes(const FS_PATH_FILTER *pFilter, const struct mntent &entry) {
    if (pFilter == nullptr) {
        return true;
    }
    if (pFilter->szPrefix != nullptr &&
        strncmp(entry.mnt_dir, pFilter->szPrefix, strlen(pFilter->szPrefix)) != 0) {
        return false;
    }
    if (pFilter->flags == 0) {
        return true;
    }
    return (OptionsBeginWith(entry, "ro") && (pFilter->flags & FS_PATH_RO) != 0) ||
           (OptionsBeginWith(entry, "rw") && (pFilter->flags & FS_PATH_RW) != 0);
}

}  // namespace

int FSPathEnum(const FS_PATH_FILTER *pFilter, VLIBSzList **ppList) {
    if (ppList == nullptr || *ppList == nullptr) {
        VLOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    updater::UniqueMountTable table(setmntent(updater::kMountTable, "r"));
    if (!table) {
        VLOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    struct mntent entry {};
    char buffer[updater::kMountEntrySize];
    while (getmntent_r(table.get(), &entry, buffer, sizeof(buffer)) != nullptr) {
        if (strcmp(entry.mnt_type, updater::kAufsType) == 0 || !Passes(pFilter, entry)) {
            continue;
        }
        if (VLIBCSzListPush(ppList, entry.mnt_dir) < 0) {
            VLOG_ERRWORD(LOG_DEBUG, "Failed to append %s", entry.mnt_dir);
            return -1;
        }
    }
    return 0;
}
