// VELABootRemoveFile: one obsolete file removed from the boot partition, which it opens and
// closes itself; a failed open has given everything back and is not closed.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "updater/boot/boot_lock.h"
#include "updater/boot/boot_patch.h"
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int VELABootRemoveFile(const char *szName) {
    if (szName == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    vela::BootPartitionHold partition = vela::BootPartitionHold::OpenBoot();
    if (!partition) {
        VLOG(LOG_ERR, "Failed to mount boot partition");
        return -1;
    }
    const std::string path = std::string(kVelaBootMountDir) + "/" + szName;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return 0;
    }
    const int status = system(("/bin/rm -f " + vela::ShellQuote(path)).c_str());
    if (status == -1) {
        VLOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", path.c_str(), status);
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VLOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", path.c_str(),
             WIFEXITED(status) ? WEXITSTATUS(status) : status);
        return status;
    }
    return 0;
}
