// VELABootRemoveFile: one obsolete file removed from the boot partition, which it opens and
// closes itself; a failed open has given everything back and is not closed.
#include <sys/stat.h>

#include <string>

#include "updater/boot/boot_patch.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int VELABootRemoveFile(const char *szName) {
    if (szName == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    updater::BootPartitionHold partition = updater::BootPartitionHold::OpenBoot();
    if (!partition) {
        VLOG(LOG_ERR, "Failed to mount boot partition");
        return -1;
    }
    const std::string path = std::string(vela::platform::kBootMountPoint) + "/" + szName;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return 0;
    }
    const std::string command = std::string(vela::program::kRm) + " -f " + vela::ShellQuote(path);
    const vela::ShellStatus status = vela::RunShellLine(command.c_str());
    if (!status.ran) {
        VLOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", path.c_str(), status.raw);
        return -1;
    }
    if (!status.exited || status.code != 0) {
        VLOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", path.c_str(),
             status.exited ? status.code : status.raw);
        return status.raw;
    }
    return 0;
}
