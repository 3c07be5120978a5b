// UnmountPath: unmounts a mount point through the shell, forcibly in network-install mode.
#include <string>

#include "updater/checks/shell_status.h"
#include "updater/checks/updater_util.h"
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int UnmountPath(const char *szMountPoint) {
    if (szMountPoint == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const char *command = UpdaterIsNetworkInstall() != 0 ? "/bin/umount -f " : "/bin/umount -R ";
    return updater::checks::ShellExitStatus(command + vela::ShellQuote(szMountPoint));
}
