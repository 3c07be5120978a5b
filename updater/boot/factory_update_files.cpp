// VELAFactoryUpdateFiles: decides from the running build, the hardware model and the GRUB
// versions what the factory partition needs, and installs each item with its checksum line. The
// partition is opened and closed on every path, what was installed synced before it is closed;
// the temporary checksum file is created afresh, never through a planted link; the update's files
// are copied only as regular files of the update directory. updater::boot::RecordGrubVersion
// records the update's GRUB version once its loader has been verified.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updater/boot/bios.h"
#include "updater/boot/boot_file.h"
#include "updater/boot/factory.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/fresh_file.h"
#include "updater/common/shell_status.h"
#include "updater/common/update_file.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_file.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

constexpr char kUnit[] = "boot/factory_update";

// Files of the update directory.
constexpr char kLoader[] = "VelaBootLoader.efi";
constexpr char kGrubVersionFile[] = "GRUB_VER";
constexpr char kStartupScript[] = "startup.nsh";
constexpr char kFlashUpdater[] = "FvUpdateSpi.efi";
// Where the EFI loader and its checksum file go on the factory partition.
constexpr char kEfiDir[] = "EFI/boot/";

constexpr char kGrubVersionKey[] = "GRUB_VERSION";
// GRUB versions taken when the partition's or the update's cannot be read.
constexpr int kInstalledGrubUnknown = 9999;
constexpr int kUpdateGrubUnknown = -1;
// The installed version taken when the update carries no loader: never below the update's.
constexpr int kInstalledGrubNoLoader = 5599;

// Running builds up to which each item is installed.
constexpr long kLoaderBuildLimit = 5598;
constexpr long kStartupScriptBuildLimit = 2215;
constexpr long kFlashUpdaterBuildLimit = 3760;
// Models that carry the flash-image updater.
constexpr const char *kFlashUpdaterModels[] = {"MX70+", "MX70rp+", "MX90+", "MX90rp+"};

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string OnPartition(const std::string &name) {
    return std::string(vela::platform::kBootMountPoint) + "/" + name;
}

// The temporary file collecting checksum lines: "/tmp/checksum.vela.boot1".
std::string ChecksumLinesPath() {
    return updater::kFactoryChecksumTmp;
}

// Runs a shell command line; its exit status, -1 when the shell did not run or exit.
int Run(const std::string &command) {
    return updater::ShellExitStatus(command);
}

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

// The exit status "/bin/cp" gives a copy that failed.
constexpr int kCopyFailedStatus = 1;

// Copies `name` of the update directory (the working directory) to `target` as "cp -af" does
// (with `preserve`) or "cp -f", reading the descriptor checked to be a regular file of the update
// directory, written beside the target and renamed into place where the partition has the room,
// and synced. 0, or the status of a failed cp.
int CopyFromUpdate(const std::string &updateDir, const char *name, const std::string &target,
                   bool preserve = true) {
    updater::CopyOptions options;
    if (preserve) {
        options.attributes = updater::CopyAttributes::kPreserve;
    }
    return updater::boot::PlaceBootFile(updater::OpenUpdateFile(updateDir, name), target, options)
               ? 0
               : kCopyFailedStatus;
}

// A GRUB version read from `path`: 1..99, else `unknown`; false when the key cannot be read.
bool ReadGrubVersion(const std::string &path, int unknown, int *version) {
    char value[16] = {};
    *version = unknown;
    if (VLIBCFileGetKeyValue(path.c_str(), kGrubVersionKey, value, sizeof(value), 0) <= 0) {
        return false;
    }
    const long number = strtol(value, nullptr, 10);
    if (number >= 1 && number <= 99) {
        *version = static_cast<int>(number);
    }
    return true;
}

// The GRUB version installed on the factory partition (opened and closed here); a partition
// without the version file first receives the update's.
int InstalledGrubVersion(const std::string &updateDir) {
    updater::BootPartitionHold factory = updater::BootPartitionHold::OpenFactory();
    if (!factory) {
        VLOG(LOG_ERR, "Failed to mount factory partition");
        return kInstalledGrubUnknown;
    }
    const std::string installed = OnPartition(kGrubVersionFile);
    if (!Exists(installed)) {
        VLOG(LOG_ERR, "GRUB version file %s does not exist", installed.c_str());
        if (!Exists(updateDir + "/" + kGrubVersionFile)) {
            VLOG(LOG_ERR, "new GRUB version file does not exist");
            return kInstalledGrubUnknown;
        }
        CopyFromUpdate(updateDir, kGrubVersionFile, installed);
    }
    int version = kInstalledGrubUnknown;
    if (!ReadGrubVersion(installed, kInstalledGrubUnknown, &version)) {
        VLOG(LOG_ERR, "Failed to get old GRUB version");
    }
    return version;
}

// The GRUB version the update carries, -1 when it carries none that reads.
int UpdateGrubVersion(const std::string &updateDir) {
    const std::string file = updateDir + "/" + kGrubVersionFile;
    if (!Exists(file)) {
        VLOG(LOG_ERR, "GRUB version file does not exist");
        return kUpdateGrubUnknown;
    }
    int version = kUpdateGrubUnknown;
    if (!ReadGrubVersion(file, kUpdateGrubUnknown, &version)) {
        VLOG(LOG_ERR, "Failed to get build number");
    }
    return version;
}

bool CarriesFlashUpdaterModel(const char *hwVersion) {
    for (const char *model : kFlashUpdaterModels) {
        if (strncmp(hwVersion, model, strlen(model)) == 0) {
            return true;
        }
    }
    return false;
}

// Puts the update's checksum lines for `name` into the temporary file: appended to what it holds,
// or into a freshly created file. The exit status of the collecting command (-1 when the file
// could not be created).
int CollectChecksumLine(const char *name, bool append) {
    const std::string lines = ChecksumLinesPath();
    if (!append) {
        vela::UniqueFd fresh = updater::CreateFreshFile(lines.c_str());
        if (!fresh) {
            VLOG(LOG_ERR, "Failed to create %s, errno=%d", lines.c_str(), errno);
            return -1;
        }
    }
    return Run(std::string(vela::program::kGrep) + " -i " + Q(name) + " " +
               Q(updater::kVelaChecksumFileName) + (append ? " >> " : " > ") + Q(lines));
}

// What the rules call for, in this call.
struct Plan {
    bool loader = false;
    bool startupScript = false;
    bool flashUpdater = false;
};

// Copies the collected checksum lines onto the partition as `target`, as "cp -af" does, written
// beside it and renamed into place where the partition has the room, and synced. 0, or the
// status of a failed cp.
int InstallChecksumLines(const std::string &target) {
    return updater::boot::PlaceBootFile(ChecksumLinesPath(), target,
                                        {updater::CopyAttributes::kPreserve})
               ? 0
               : kCopyFailedStatus;
}

// The update mask after installing one item, and whether the call ends with it at once.
struct Step {
    int mask;
    bool ends = false;
};

// The mask of a checksum line that could not be collected: the call ends with -1.
Step CollectFailed(int status) {
    VLOG(LOG_ERR, "Failed to get checksum, Error[%d]", status);
    return {-1, true};
}

// The EFI loader and its checksum file: mask 1 when installed, -1 when the loader or its checksum
// file was not copied (a failed copy can leave a truncated loader behind). The GRUB version file
// follows only once the loader has passed its verification.
Step InstallLoader(const std::string &updateDir) {
    if (int status = CollectChecksumLine(kLoader, false); status != 0) {
        return CollectFailed(status);
    }
    const std::string efiDir = OnPartition(kEfiDir);
    Run(std::string(vela::program::kMkdir) + " -p " + Q(efiDir));
    if (int status = CopyFromUpdate(updateDir, kLoader, efiDir + kLoader); status != 0) {
        VLOG(LOG_ERR, "Failed to update GRUB, Error[%d]", status);
        return {-1};
    }
    if (int status = InstallChecksumLines(efiDir + updater::kVelaChecksumFileName); status != 0) {
        VLOG(LOG_ERR, "Failed to update checksum, Error[%d]", status);
        return {-1};
    }
    return {VELA_FACTORY_EFI_LOADER};
}

// The EFI startup script and the top-level checksum file holding its line; -1 when either was not
// copied.
Step InstallStartupScript(const std::string &updateDir, int mask) {
    if (int status = CollectChecksumLine(kStartupScript, false); status != 0) {
        return CollectFailed(status);
    }
    if (int status = CopyFromUpdate(updateDir, kStartupScript, OnPartition(kStartupScript));
        status != 0) {
        VLOG(LOG_ERR, "Failed to update EFI startup script, Error[%d]", status);
        return {-1};
    }
    if (int status = InstallChecksumLines(OnPartition(updater::kVelaChecksumFileName));
        status != 0) {
        VLOG(LOG_ERR, "Failed to update checksum, Error[%d]", status);
        return {-1};
    }
    return {mask | VELA_FACTORY_STARTUP_SCRIPT};
}

// The flash-image updater and the top-level checksum file: with the startup script's line when
// that was installed in this call (the mask is then above 1), else with its own line alone. A
// flash-image updater that was not copied ends the call with -1.
Step InstallFlashUpdater(const std::string &updateDir, int mask) {
    const bool keepStartupLine = mask > 1;
    if (int status = CollectChecksumLine(kFlashUpdater, keepStartupLine); status != 0) {
        return CollectFailed(status);
    }
    if (int status = CopyFromUpdate(updateDir, kFlashUpdater, OnPartition(kFlashUpdater));
        status != 0) {
        VLOG(LOG_ERR, "Failed to update flash image updater, Error[%d]", status);
        return {-1, true};
    }
    mask |= VELA_FACTORY_FLASH_UPDATER;
    if (int status = InstallChecksumLines(OnPartition(updater::kVelaChecksumFileName));
        status != 0) {
        VLOG(LOG_ERR, "Failed to update checksum, Error[%d]", status);
        return {-1};
    }
    return {mask};
}

// The names of the directories the update mask `mask` wrote into, synced (each file was synced
// as it was placed; "EFI/boot/" may be new); false (logged) when a sync fails.
bool SyncInstalled(int mask) {
    std::vector<std::string> dirs;
    if ((mask & VELA_FACTORY_EFI_LOADER) != 0) {
        dirs = {OnPartition(kEfiDir), OnPartition("EFI")};
    }
    dirs.push_back(vela::platform::kBootMountPoint);
    for (const std::string &dir : dirs) {
        if (vela::kv::SyncDirectory(dir) != 0) {
            VLOG(LOG_ERR, "fail to sync %s [%m]", dir.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

namespace updater::boot {

void RecordGrubVersion(const std::string &updateDir) {
    CopyFromUpdate(updateDir, kGrubVersionFile, OnPartition(kGrubVersionFile), false);
}

}  // namespace updater::boot

int VELAFactoryUpdateFiles(void) {
    return VELAFactoryUpdateFiles(".");
}

int VELAFactoryUpdateFiles(const char *szUpdateDir) {
    const std::string updateDir = szUpdateDir != nullptr ? szUpdateDir : ".";
    char hwVersion[32] = {};
    if (VELAHwVersionGet(hwVersion, sizeof(hwVersion)) != 0) {
        VLOG(LOG_ERR, "Failed to get HW version");
        return 0;
    }
    const bool hasLoader = Exists(updateDir + "/" + kLoader);
    const bool hasStartupScript = Exists(updateDir + "/" + kStartupScript);
    const bool hasFlashUpdater = Exists(updateDir + "/" + kFlashUpdater);
    if (!hasLoader) {
        VLOG(LOG_ERR, "GRUB upgrade needed file does not exist");
    }
    if (!hasStartupScript) {
        VLOG(LOG_ERR, "Efi startup script upgrade needed file does not exist");
    }
    if (!hasFlashUpdater) {
        VLOG(LOG_ERR, "Flash-image-updater upgrade needed file does not exist");
    }
    char buildText[1024] = {};
    if (VLIBCFileGetKeyValue(updater::kSystemVersionFile, "buildnumber", buildText,
                             sizeof(buildText), 0) <= 0) {
        VLOG(LOG_ERR, "Failed to get build number");
        return 0;
    }
    const long build = strtol(buildText, nullptr, 10);
    const int installedGrub = hasLoader ? InstalledGrubVersion(updateDir) : kInstalledGrubNoLoader;
    const int updateGrub = UpdateGrubVersion(updateDir);

    Plan plan;
    plan.loader = build <= kLoaderBuildLimit || (hasLoader && installedGrub < updateGrub);
    plan.startupScript = hasStartupScript && build <= kStartupScriptBuildLimit;
    plan.flashUpdater =
        hasFlashUpdater && CarriesFlashUpdaterModel(hwVersion) && build <= kFlashUpdaterBuildLimit;

    updater::BootPartitionHold factory = updater::BootPartitionHold::OpenFactory();
    if (!factory) {
        VLOG(LOG_ERR, "Failed to mount factory partition");
        return 0;
    }
    Step step{0};
    if (plan.loader) {
        step = InstallLoader(updateDir);
    }
    if (plan.startupScript && !step.ends) {
        step = InstallStartupScript(updateDir, step.mask);
    }
    if (plan.flashUpdater && !step.ends) {
        step = InstallFlashUpdater(updateDir, step.mask);
    }
    if (step.mask > 0 && !SyncInstalled(step.mask)) {
        return -1;
    }
    return step.mask;
}
