// VELABootBackupPatch: the medium's files that the update will replace, copied into the backup
// directory on the target volume, so that the restore can put them back. The directory then holds
// a complete copy of each backed-up file or none at all: a missing copy tells the restore that
// the medium had no such file. Every copy, and the names in the directory, are synced before the
// backup counts as made: the medium is written only once its backup would survive a power cut.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "updater/boot/boot_patch.h"
#include "updater/common/shell_status.h"
#include "updater/mounts/boot_lock.h"
#include "updater/mounts/tmp_root_mount.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_servicecfg.h"

namespace {

constexpr char kUnit[] = "updater";

using updater::ShellExitStatus;
using vela::ShellQuote;

// Backs up one row: a file absent from the medium leaves no copy (a stale one of an earlier run
// is removed); a copy that fails half-way is removed again.
int BackupRow(const BOOT_PATCH_FILE &row, const std::string &backupDir) {
    const std::string source = std::string(vela::platform::kBootMountPoint) + "/" + row.szName;
    const std::string target = backupDir + "/" + row.szName;
    const std::string command =
        std::string(vela::program::kCp) + " -f " + ShellQuote(source) + " " + ShellQuote(target);
    if (updater::ExamineBackupSource(row, vela::platform::kBootMountPoint) ==
        updater::BackupSource::kAbsent) {
        if (unlink(target.c_str()) != 0 && errno != ENOENT) {
            VLOG(LOG_ERR, "fail to remove stale backup %s [%m]", target.c_str());
            return -1;
        }
        return 0;
    }
    if (ShellExitStatus(command) != 0) {
        unlink(target.c_str());
        VLOG(LOG_ERR, "fail to backup images. %s", command.c_str());
        return -1;
    }
    if (vela::kv::SyncFile(target) != 0) {
        VLOG(LOG_ERR, "fail to sync backup %s [%m]", target.c_str());
        return -1;
    }
    return 0;
}

// The names in the backup directory, and the directory's own name on the target volume.
bool SyncBackupDirectory(const std::string &backupDir) {
    for (const std::string &dir : {backupDir, vela::kv::DirectoryOf(backupDir)}) {
        if (vela::kv::SyncDirectory(dir) != 0) {
            VLOG(LOG_ERR, "fail to sync %s [%m]", dir.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

updater::BackupSource updater::ExamineBackupSource(const BOOT_PATCH_FILE &row,
                                                   const std::string &mediumDir) {
    const std::string source = mediumDir + "/" + row.szName;
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return BackupSource::kNotCopyable;
        }
        return row.required == 1 ? BackupSource::kMissing : BackupSource::kAbsent;
    }
    // cp follows a link and copies no directory without -r.
    if (stat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return BackupSource::kNotCopyable;
    }
    return BackupSource::kCopyable;
}

int VELABootBackupPatch(const BOOT_PATCH_FILE *pTable, int count, const char *szTargetVolume) {
    if (pTable == nullptr || count < 0 || szTargetVolume == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const std::string backupDir = std::string(szTargetVolume) + "/" + updater::kBootBackupDirName;
    if (VELAFSMkdirP(backupDir.c_str(), nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                     static_cast<mode_t>(-1)) != 0) {
        VLOG(LOG_ERR, "fail to create %s.", updater::kBootBackupDirName);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (pTable[i].inPatch == 1 && BackupRow(pTable[i], backupDir) != 0) {
            return -1;
        }
    }
    return SyncBackupDirectory(backupDir) ? 0 : -1;
}
