// UnmountPath: unmounts a mount point through the shell, forcibly in network-install mode.
#include <unistd.h>

#include <string>

#include "updater/common/fixed_paths.h"
#include "updater/common/shell_status.h"
#include "updater/mounts/tmp_root_mount.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int UnmountPath(const char *szMountPoint) {
    // Forces the unmount when kInitrd cannot be reached with access(F_OK).
    return updater::UnmountPathAs(szMountPoint, access(updater::kInitrd, F_OK) != 0);
}

namespace updater {

int UnmountPathAs(const char *szMountPoint, bool force) {
    if (szMountPoint == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    // The blanks on both sides of the option separate it from the program name and from the quoted
    // path.
    const char *options = force ? " -f " : " -R ";
    // Returns the command's exit status. Within this function, -1 comes only from a null mount
    // point.
    return ShellExitStatus(vela::program::kUmount + (options + vela::ShellQuote(szMountPoint)));
}
}  // namespace updater
