// VELABiosUpdate: stages the update's BIOS image on the boot partition as "bios.ROM" when the
// running build is below the model's threshold, and switches RC power on where the platform wants
// it. The staged image is synced before it counts as staged; a failed copy never leaves a partial
// image behind to be flashed at the next boot.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/boot/bios.h"
#include "updater/boot/boot_file.h"
#include "updater/boot/rc_power.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/update_file.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_file.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "boot/bios_update";

// Platform query answer on which the lower threshold applies (and RC power is left alone).
constexpr int kPlatformWithoutRCPower = 2;
constexpr long kThresholdLow = 2656;
constexpr long kThresholdDefault = 3761;
constexpr char kModelWithDefaultThreshold[] = "MD60+";

bool HasPrefix(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Whether the update directory `updateDir` holds `name`.
bool InUpdate(const std::string &updateDir, const char *name) {
    return access((updateDir + "/" + name).c_str(), F_OK) == 0;
}

// The image for this hardware revision; false (logged) when the update in `updateDir` lacks it.
bool ChooseImage(const std::string &updateDir, char *image, size_t size, char *revision,
                 int revisionSize) {
    snprintf(image, size, "%s", updater::kStagedBiosImage);
    if (VELAHwRevisionGet(revision, revisionSize) != 0) {
        VLOG(LOG_ERR, "find no hw revision file, assuming the first revision.");
    } else if (strcmp(revision, "r2") == 0) {
        if (!InUpdate(updateDir, updater::kRevision2BiosImage)) {
            VLOG(LOG_ERR, "BIOS upgrade needed file is not exist");
            return false;
        }
        snprintf(image, size, "%s", updater::kRevision2BiosImage);
    }
    if (!InUpdate(updateDir, image)) {
        VLOG(LOG_ERR, "Bios upgrade needed file does not existed");
        return false;
    }
    return true;
}

// The exit status "/bin/cp" gives a copy that failed.
constexpr int kCopyFailedStatus = 1;

// Copies `image` of the update directory `updateDir` onto the mounted boot partition as "cp -af"
// does, only as a regular file of the update directory: 1 when staged, -1 when the copy failed
// (any partly written image is removed again).
int StageImage(const std::string &updateDir, const char *image) {
    const std::string staged =
        std::string(vela::platform::kBootMountPoint) + "/" + updater::kStagedBiosImage;
    if (updater::boot::PlaceBootFile(updater::OpenUpdateFile(updateDir, image), staged,
                                     {updater::CopyAttributes::kPreserve})) {
        return 1;
    }
    VLOG(LOG_ERR, "Failed to move bios rom, Err[%d]", kCopyFailedStatus);
    if (unlink(staged.c_str()) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "Failed to remove partial bios rom %s, errno=%d", staged.c_str(), errno);
    }
    return -1;
}

// Switches RC power on when the user had it off, and leaves the marker that records it.
void EnableRCPower() {
    VLOG(LOG_ERR, "Enable RC Power");
    char setting[16] = {};
    if (VLIBCFileGetKeyValue(vela::kSystemInfoConf, kRCPowerKey, setting, sizeof(setting), 0) < 0) {
        VLOG(LOG_ERR, "Failed to get RCPower status...");
        return;
    }
    if (strcmp(setting, "no") != 0) {
        return;
    }
    VLOG(LOG_ERR, "Set RCpower on");
    if (VELAHwCommand(kHwCommandRCPowerOn, 0, nullptr) != 0) {
        VLOG(LOG_ERR, "Failed to set RCPower to on");
        return;
    }
    if (VLIBCFileTouch(updater::kRCPowerMarker) != 0) {
        VLOG(LOG_ERR, "Fail to touch file for enable RCPower");
    } else if (vela::kv::SyncFile(updater::kRCPowerMarker) != 0 ||
               vela::kv::SyncDirectory(vela::kv::DirectoryOf(updater::kRCPowerMarker)) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", updater::kRCPowerMarker);
    }
}

}  // namespace

int VELABiosUpdate(void) {
    return VELABiosUpdate(".");
}

int VELABiosUpdate(const char *szUpdateDir) {
    if (szUpdateDir == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const std::string updateDir = szUpdateDir;
    char image[4096];
    char revision[4] = {};
    if (!ChooseImage(updateDir, image, sizeof(image), revision, sizeof(revision))) {
        return -1;
    }
    char build[16] = {};
    if (VLIBCFileGetKeyValue(updater::kSystemVersionFile, "buildnumber", build, sizeof(build), 0) <=
        0) {
        VLOG(LOG_ERR, "Failed to get build number");
        return -1;
    }
    char hwVersion[32] = {};
    if (VELAHwVersionGet(hwVersion, sizeof(hwVersion)) != 0) {
        VLOG(LOG_ERR, "Failed to get HW version");
        return -1;
    }
    vela::UniqueFd device(VELABiosOpen());
    if (!device) {
        VLOG(LOG_ERR, "Read velabios fail!");
        return -1;
    }
    const int platform = ioctl(device.get(), vela::platform::kPlatformNumberRequest, nullptr);
    const long threshold =
        platform == kPlatformWithoutRCPower && !HasPrefix(hwVersion, kModelWithDefaultThreshold)
            ? kThresholdLow
            : kThresholdDefault;
    if (strtol(build, nullptr, 10) >= threshold) {
        VLOG(LOG_ERR, "BIOS is up to date");
        return 0;
    }
    int result = -1;
    {
        const updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot();
        if (!boot) {
            VLOG(LOG_ERR, "Failed to mount boot partition");
            return -1;
        }
        result = StageImage(updateDir, image);
        VLOG(LOG_ERR, "Current HW Revision=%s", revision);
        if (platform != kPlatformWithoutRCPower) {
            EnableRCPower();
        }
    }  // the boot partition is closed before the upgrade is reported finished
    VLOG(LOG_ERR, "BIOS upgrade finished!");
    return result;
}
