// CheckPackageSize: every check an update must pass before anything is written, in a fixed
// order; the first refusal ends it. In network-install mode "/tmpRoot" is unmounted on every
// path out.
#include <strings.h>

#include <cstring>

#include "updater/checks/check_codes.h"
#include "updater/checks/package_size.h"
#include "updater/checks/updater_util.h"
#include "updater/checks/version_info.h"
#include "updater/updater_settings.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater";

constexpr char kCheckName[] = "CheckPackageSize";
constexpr size_t kUniqueCompareLength = 128;

// The upgrade path against the system installed on disk, mounted at "/tmpRoot". A disk without a
// readable system takes any update.
int CheckSystemOnDisk(const PatchVersionInfo &patch) {
    char device[32] = {};
    if (disk_sys_device_path_get(device, sizeof(device)) != 0 || MountRootPartition(device) != 0) {
        VLOG(LOG_ERR, "fail to mount root partition at %s", updater::kTmpRootPath);
        return updater::kCheckRootMountFailed;
    }
    SystemVersionInfo disk{};
    int code = 0;
    if (ReadSystemVersion(updater::kTmpRootPath, &disk, &code) != 0) {
        return 0;
    }
    if (CheckUpgradeVersion(&disk, &patch, 1, 1, &code) != 0) {
        return code;
    }
    return 0;
}

int RunChecks(int networkInstall, PatchVersionInfo *pPatch) {
    int code = 0;
    memset(pPatch, 0, sizeof(*pPatch));
    if (ReadPatchVersion(updater::GetSettings().szUpdateDir, pPatch, &code) != 0) {
        return code;
    }
    if (!CheckSystemPartitionSize(pPatch->extractSize)) {
        if (!updater::StoreExtraMessage(
                "System volume is insufficient to extract upgrade patch, please backup all files "
                "and restore to factory default.")) {
            VLOG_ERRWORD(LOG_ERR, "Failed to VLIBCFileSetKeyValue");
        }
        return updater::kCheckNoRoom;
    }
    SystemVersionInfo system{};
    if (ReadSystemVersion(updater::kRunningRoot, &system, &code) != 0) {
        return code;
    }
    if (CheckUpgradeVersion(&system, pPatch, networkInstall, 0, &code) != 0) {
        return code;
    }
    if (strncasecmp(system.szUnique, pPatch->szUnique, kUniqueCompareLength) != 0) {
        VLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", system.szUnique, pPatch->szUnique);
        return updater::kCheckModelMismatch;
    }
    if (system.buildNumber <= updater::kLastBuildCheckingDataVolume &&
        DataVolumeCapacityCheck(kCheckName, pPatch->packageExtractSize, 1) != 0) {
        return updater::kCheckNoRoom;
    }
    if (networkInstall == 0) {
        return 0;
    }
    return CheckSystemOnDisk(*pPatch);
}

}  // namespace

int CheckPackageSize(int networkInstall, PatchVersionInfo *pPatch) {
    // The installed system's root partition, mounted on the way: released on every path out.
    const updater::TmpRootMount tmpRoot =
        networkInstall != 0 ? updater::TmpRootMount::Adopt(true) : updater::TmpRootMount();
    if (pPatch == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return updater::kCheckPatchVersionBad;
    }
    return RunChecks(networkInstall, pPatch);
}
