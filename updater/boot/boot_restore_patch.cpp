// VELABootRestorePatch: the backed-up boot files put back onto the mounted medium, and the files
// that had no backup deleted from it. Every row is tried, whatever failed before it; what was put
// back or removed is synced before the restore counts as done.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "updater/boot/boot_file.h"
#include "updater/boot/boot_patch.h"
#include "updater/common/shell_status.h"
#include "updater/mounts/boot_lock.h"
#include "updater/mounts/tmp_root_mount.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

// Restores one row from `backupDir`: 0 when the medium holds its backup again (synced), or no
// longer holds the file when there was no backup.
int RestoreRow(const BOOT_PATCH_FILE &row, const std::string &backupDir) {
    VLOG(LOG_ERR, "Restoring [%s]", row.szName);
    const std::string backup = backupDir + "/" + row.szName;
    const std::string medium = std::string(vela::platform::kBootMountPoint) + "/" + row.szName;
    struct stat st {};
    if (lstat(backup.c_str(), &st) == 0) {
        // The backup written back beside the medium's file and renamed into place where the
        // medium has the room, synced either way.
        const int result = updater::boot::PlaceBootFile(backup, medium) ? 0 : -1;
        VLOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", backup.c_str(), medium.c_str(),
             result);
        return result;
    }
    if (errno != ENOENT) {
        // A backup that may exist but cannot be examined must not make the medium lose the file.
        VLOG(LOG_ERR, "Failed to examine backup [%s] [%m]", backup.c_str());
        return -1;
    }
    // Already absent is as good as removed.
    const int result = unlink(medium.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    VLOG(LOG_ERR, "Removing file [%s], result[%d]", medium.c_str(), result);
    return result;
}

}  // namespace

int VELABootRestorePatch(const BOOT_PATCH_FILE *pTable, int count, const char *szTargetVolume) {
    return updater::boot::RestoreBootFiles(
        pTable, count, std::string(szTargetVolume) + "/" + updater::kBootBackupDirName);
}

namespace updater::boot {

int RestoreBootFiles(const BOOT_PATCH_FILE *pTable, int count, const std::string &backupDir) {
    if (pTable == nullptr || count < 0) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < count; ++i) {
        const BOOT_PATCH_FILE &row = pTable[i];
        if (row.inPatch != 1) {
            VLOG(LOG_ERR, "Skip restoring [%s]", row.szName);
            continue;
        }
        if (RestoreRow(row, backupDir) != 0) {
            VLOG(LOG_ERR, "Restore [%s] fail, remove it from velaboot", row.szName);
            ret = -1;
        }
    }
    // The names the restore put back or removed.
    if (vela::kv::SyncDirectory(vela::platform::kBootMountPoint) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", vela::platform::kBootMountPoint);
        ret = -1;
    }
    return ret;
}

bool BootFileTableOf(const std::string &names, BootFileTable *table) {
    *table = kBootFileSet;
    size_t at = 0;
    while (at < names.size()) {
        const size_t end = std::min(names.find(' ', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        BOOT_PATCH_FILE *found = nullptr;
        for (BOOT_PATCH_FILE &row : *table) {
            found = name == row.szName ? &row : found;
        }
        if (found == nullptr) {
            return false;
        }
        found->inPatch = 1;
    }
    return true;
}

std::string BootFileNamesOf(const BootFileTable &table) {
    std::string names;
    for (const BOOT_PATCH_FILE &row : table) {
        if (row.inPatch == 1) {
            if (!names.empty()) {
                names += ' ';
            }
            names += row.szName;
        }
    }
    return names;
}

}  // namespace updater::boot
