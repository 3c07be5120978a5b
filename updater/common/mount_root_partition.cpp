// MountRootPartition: the installed system's root partition mounted at "/tmpRoot", unless that
// device is mounted there already. The file-system record is released on every path. A dry run
// mounts it read-only, so that nothing on the disk changes.
#include <cstring>
#include <string>

#include "updater/common/fs_info.h"
#include "updater/common/shell_status.h"
#include "updater/common/updater_settings.h"
#include "updater/common/updater_util.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int MountRootPartition(const char *szDevPath) {
    if (szDevPath == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const std::string mountPoint = vela::ShellQuote(updater::kTmpRootPath);
    int status = updater::ShellExitStatus(std::string(vela::program::kMkdir) + " -p " + mountPoint +
                                          " > /dev/null 2>&1");
    if (status != 0) {
        VLOG(LOG_ERR, "fail to make directory :%s", updater::kTmpRootPath);
        return status;
    }
    updater::UniqueFsInfo info;
    const int found = FSInfoGet(updater::kTmpRootPath, updater::UniqueFsInfo::Receiver(info).get());
    const bool mountedAlready = found > 0 && info && strcmp(info.get()->szDevice, szDevPath) == 0;
    info.reset();
    if (mountedAlready) {
        VLOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevPath, updater::kTmpRootPath);
        return 0;
    }
    const char *readOnly = updater::GetSettings().dryRun != 0 ? " -o ro" : "";
    status = updater::ShellExitStatus(std::string(vela::program::kMount) + readOnly + " " +
                                      vela::ShellQuote(szDevPath) + " " + mountPoint);
    if (status != 0) {
        VLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevPath,
             updater::kTmpRootPath);
    }
    return status;
}
