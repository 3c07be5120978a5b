// VELAMigrationBackup: the update's system patch files, with their lines of the update's checksum
// file, copied as the recover patch onto the installed system's root partition and synced there.
// The root partition is unmounted again on every path once it was mounted.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "updater/boot/boot_patch.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/fresh_file.h"
#include "updater/common/shell_status.h"
#include "updater/common/update_file.h"
#include "updater/mounts/tmp_root_mount.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater";

// Child set-up of the copy of the collected checksum lines.
constexpr int kCopyFlags =
    VLIB_FORK_DEVNULL | VLIB_FORK_UNLOCK | VLIB_FORK_PATH_ONLY | VLIB_FORK_SETSID | VLIB_FORK_NICE0;
constexpr int kMaxPatchFiles = 32;

using updater::ShellExitStatus;
using vela::ShellQuote;

struct PatchFiles {
    char rows[kMaxPatchFiles][updater::kPatchFileNameSize] = {};
    int count = 0;
};

// Warns when the root partition has less room than the files of `updateDir` will take; only a
// warning, the copies show whether they fit.
void EstimateSpace(const struct statfs &fs, const PatchFiles &files, const std::string &updateDir) {
    int64_t available = static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_bavail);
    for (int i = 0; i < files.count; ++i) {
        struct stat st {};
        if (stat((updateDir + "/" + files.rows[i]).c_str(), &st) != 0) {
            VLOG(LOG_ERR, "can't stat file %s", files.rows[i]);
            return;
        }
        available -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    if (available < 0) {
        VLOG(LOG_ERR, "not enough space.");
    }
}

// The recover-patch directory, removed and made afresh. 0, or -1 when it cannot be made.
int MakeFreshDirectory(const std::string &dir) {
    int status = ShellExitStatus(std::string(vela::program::kRm) + " -rf " + ShellQuote(dir));
    if (status != 0) {
        VLOG(LOG_ERR, "fail to clear vela boot folder (%s). WEXITSTATUS()=%d", dir.c_str(), status);
    }
    status = ShellExitStatus(std::string(vela::program::kMkdir) + " -p -m 0755 " + ShellQuote(dir));
    if (status != 0) {
        VLOG(LOG_ERR, "fail to create vela boot folder (%s). WEXITSTATUS()=%d", dir.c_str(),
             status);
        VLOG(LOG_ERR, "fail to make vela boot folder (%s).", dir.c_str());
        return -1;
    }
    return 0;
}

// The recover patch in `dir` on stable storage: each file, its checksum file, and the names of
// the directory and of its parents up to the root partition's top. False (logged) when a sync
// fails.
bool SyncRecoverPatch(const PatchFiles &files, const std::string &dir) {
    std::vector<std::string> written = {dir + "/" + updater::kVelaChecksumFileName};
    for (int i = 0; i < files.count; ++i) {
        written.push_back(dir + "/" + files.rows[i]);
    }
    for (const std::string &file : written) {
        if (vela::kv::SyncFile(file) != 0) {
            VLOG(LOG_ERR, "fail to sync %s [%m]", file.c_str());
            return false;
        }
    }
    for (std::string at = dir; at.size() > strlen(updater::kTmpRootPath);
         at = vela::kv::DirectoryOf(at)) {
        if (vela::kv::SyncDirectory(at) != 0) {
            VLOG(LOG_ERR, "fail to sync %s [%m]", at.c_str());
            return false;
        }
    }
    if (vela::kv::SyncDirectory(updater::kTmpRootPath) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", updater::kTmpRootPath);
        return false;
    }
    return true;
}

// Copies each file of the update directory `updateDir` into `dir`, as "cp -f" does and only as a
// regular file of the update directory, and collects its checksum lines (the shell runs in the
// update directory); then the collected lines become the directory's checksum file. 0, or -1 at
// the first failure.
int CopyWithChecksums(const PatchFiles &files, const std::string &updateDir,
                      const std::string &dir) {
    if (!updater::CreateFreshFile(updater::kRecoverChecksumTmp)) {
        VLOG(LOG_ERR, "Failed to create %s [%m]", updater::kRecoverChecksumTmp);
        return -1;
    }
    for (int i = 0; i < files.count; ++i) {
        const char *name = files.rows[i];
        if (!updater::CopyUpdateFile(updateDir, name, dir + "/" + name)) {
            VLOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", name, dir.c_str());
            return -1;
        }
        const int status =
            ShellExitStatus(std::string(vela::program::kGrep) + " -i -- " + ShellQuote(name) + " " +
                            ShellQuote(updater::kVelaChecksumFileName) + " >> " +
                            ShellQuote(updater::kRecoverChecksumTmp));
        if (status != 0) {
            VLOG(LOG_ERR, "failed to get checksum, file(%s), Error[%d]", name, status);
            return -1;
        }
    }
    const std::string checksumFile = dir + "/" + updater::kVelaChecksumFileName;
    if (VLIBCProcExecl(vela::program::kCp, kCopyFlags, "-af", updater::kRecoverChecksumTmp,
                       checksumFile.c_str(), nullptr) != 0) {
        VLOG(LOG_ERR, "failed to update recover patch checksum");
        return -1;
    }
    return SyncRecoverPatch(files, dir) ? 0 : -1;
}

// The backup of the files of `updateDir` onto the mounted root partition.
int BackupOntoRoot(const PatchFiles &files, const std::string &updateDir) {
    const std::string dir = std::string(updater::kTmpRootPath) + updater::kRecoverPatchDir;
    struct statfs fs {};
    if (statfs(updater::kTmpRootPath, &fs) != 0) {
        VLOG(LOG_ERR, "failed to statfs %s", updater::kTmpRootPath);
        VLOG(LOG_ERR, "not enough space for backup vela image.");
        return -1;
    }
    EstimateSpace(fs, files, updateDir);
    if (MakeFreshDirectory(dir) != 0) {
        return -1;
    }
    if (CopyWithChecksums(files, updateDir, dir) != 0) {
        VLOG(LOG_ERR, "fail to back up image to %s", dir.c_str());
        return -1;
    }
    VLOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", dir.c_str());
    return 0;
}

}  // namespace

int VELAMigrationBackup(void) {
    return VELAMigrationBackup(".", 0);
}

int VELAMigrationBackup(const char *szUpdateDir, int networkInstall) {
    PatchFiles files;
    if (szUpdateDir == nullptr ||
        system_patch_file_get(szUpdateDir, files.rows, sizeof(files.rows), &files.count) < 0) {
        VLOG(LOG_ERR, "fail to get system patch file names");
        return -1;
    }
    updater::TmpRootMount tmpRoot;
    if (tmpRoot.MountSystemPartition(networkInstall != 0) != 0) {
        return -1;
    }
    return BackupOntoRoot(files, szUpdateDir);
}
