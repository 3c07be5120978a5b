// VELARCPowerRecover: undoes the BIOS update's staging: RC power off again when the user had it
// off, the marker removed, and the staged image removed from the mount directory on every path,
// so that a rolled-back system never flashes the new BIOS under the old release.
#include <unistd.h>

#include <cstring>
#include <string>

#include "updater/boot/bios.h"
#include "updater/boot/rc_power.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "boot/bios_update";

// Switches RC power off again when the user had it off and removes the marker; false after
// logging what failed.
bool RecoverRCPowerSetting() {
    char setting[16] = {};
    if (VLIBCFileGetKeyValue(vela::kSystemInfoConf, kRCPowerKey, setting, sizeof(setting), 0) < 0) {
        VLOG(LOG_ERR, "Failed to get RCPower status...");
        return false;
    }
    if (strcmp(setting, "no") == 0) {
        if (VELAHwCommand(kHwCommandRCPowerOff, 0, nullptr) != 0) {
            VLOG(LOG_ERR, "Failed to set RCPower off");
            return false;
        }
        VLOG(LOG_ERR, "Set RCPower off");
    }
    if (unlink(updater::kRCPowerMarker) != 0) {
        VLOG(LOG_ERR, "Can't remove %s", updater::kRCPowerMarker);
        return false;
    }
    return true;
}

// Removes the staged image from the mount directory; false when the shell did not run.
bool RemoveStagedImage() {
    VLOG(LOG_ERR, "Remove new bios ROM");
    const std::string staged =
        std::string(vela::platform::kBootMountPoint) + "/" + updater::kStagedBiosImage;
    const std::string command = std::string(vela::program::kRm) + " -f " + vela::ShellQuote(staged);
    if (!vela::RunShellLine(command.c_str()).ran) {
        VLOG(LOG_ERR, "Fail to remove new bios ROM");
        return false;
    }
    return true;
}

}  // namespace

int VELARCPowerRecover(void) {
    VLOG(LOG_ERR, "Recover the RCpower setting");
    const bool settingRecovered = RecoverRCPowerSetting();
    // The staged image goes whatever became of the setting: it must not outlive the rollback.
    const bool imageRemoved = RemoveStagedImage();
    return settingRecovered && imageRemoved ? 1 : 0;
}
