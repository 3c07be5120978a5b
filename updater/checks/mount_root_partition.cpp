// MountRootPartition: the installed system's root partition mounted at "/tmpRoot", unless that
// device is mounted there already. The file-system record is released on every path.
#include <cstring>
#include <string>

#include "updater/checks/shell_status.h"
#include "updater/checks/updater_util.h"
#include "updater/checks/volume.h"
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

// The existing mount counts only when the device recorded for /tmpRoot equals szDevPath. A
// different device mounted there does not count, and mount is then run.
int MountRootPartition(const char *szDevPath) {
    if (szDevPath == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    // The path is quoted once and used by both the mkdir and mount commands, so the shell takes it
    // as a single word.
    const std::string mountPoint = vela::ShellQuote(kTmpRootPath);
    int status =
        updater::checks::ShellExitStatus("/bin/mkdir -p " + mountPoint + " > /dev/null 2>&1");
    if (status != 0) {
        VLOG(LOG_ERR, "fail to make directory :%s", kTmpRootPath);
        return status;
    }
    FS_INFO *info = nullptr;
    // The short-circuit reaches strcmp only when FSInfoGet reported a record. The record is
    // released right away because only this flag is needed afterwards.
    const bool mountedAlready = FSInfoGet(kTmpRootPath, &info) > 0 && info != nullptr &&
                                strcmp(info->szDevice, szDevPath) == 0;
    FSInfoFree(info);
    if (mountedAlready) {
        VLOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevPath, kTmpRootPath);
        return 0;
    }
    status = updater::checks::ShellExitStatus("/bin/mount " + vela::ShellQuote(szDevPath) + " " +
                                              mountPoint);
    // The status is mount's exit code, or -1 when it did not run or did not exit.
    if (status != 0) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevPath, kTmpRootPath);
    }
    return status;
}
