// VELABootRestorePatch: the backed-up boot files put back onto the mounted medium, and the files
// that had no backup deleted from it. Every row is tried, whatever failed before it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "updater/boot/boot_lock.h"
#include "updater/boot/boot_patch.h"
#include "updater/common/shell_status.h"
#include "updater/common/updater_settings.h"
#include "updater/common/updater_util.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

// Restores one row: 0 when the medium holds its backup again, or no longer holds the file when
// there was no backup.
int RestoreRow(const BOOT_PATCH_FILE &row) {
    VLOG(LOG_ERR, "Restoring [%s]", row.szName);
    const std::string backup = std::string(updater::GetSettings().szTargetVolume) + "/" +
                               kBootBackupDirName + "/" + row.szName;
    const std::string medium = std::string(kVelaBootMountDir) + "/" + row.szName;
    struct stat st {};
    if (lstat(backup.c_str(), &st) == 0) {
        const int result =
            updater::ShellExitStatus(std::string(vela::program::kCp) + " -f " +
                                     vela::ShellQuote(backup) + " " + vela::ShellQuote(medium));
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

int VELABootRestorePatch(const BOOT_PATCH_FILE *pTable, int count) {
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
        if (RestoreRow(row) != 0) {
            VLOG(LOG_ERR, "Restore [%s] fail, remove it from velaboot", row.szName);
            ret = -1;
        }
    }
    return ret;
}
