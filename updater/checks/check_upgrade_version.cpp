// CheckUpgradeVersion: the upgrade-path and build-number rules between an installed system and
// an update. An accepted update leaves its version-change line in the update log; an update that
// skips a required release leaves the name of that release in the message file.
#include <cstdio>

#include "updater/checks/upgrade_path.h"
#include "updater/common/result_codes.h"
#include "updater/status/status_channels.h"
#include "updater/versions/version_info.h"
#include "vlib_log.h"

namespace {

// Decides whether an update may follow an installed system. Both major versions must be at least
// kLowestMajor. Outside network install, an installed build at or below the last build needing an
// intermediate release is refused. The update's build must be higher, or may be equal when
// same-build is allowed. The five-argument overload runs the rules with a default-constructed
// StatusChannels, and the six-argument one uses the caller's channels for the message and the log
// line. Each refusal passes its result code through FailWith.
constexpr char kUnit[] = "updater_util";

// Lowest major version on either side that the rules know.
constexpr int kLowestMajor = 2;

// Uses the product version string when the system has one, otherwise the numeric parts, e.g.
// "Upgrade from version 2.1.0.5000 to version 7.1.42000". snprintf cuts longer text to 1023
// characters.
void LogVersionChange(const SystemVersionInfo &system, const PatchVersionInfo &patch,
                      const updater::StatusChannels &channels) {
    char line[1024];
    if (system.szProductVersion[0] != '\0') {
        snprintf(line, sizeof(line), "Upgrade from version %s.%d to version %s.%d",
                 system.szProductVersion, system.buildNumber, patch.szProductVersion,
                 patch.buildNumber);
    } else {
        snprintf(line, sizeof(line), "Upgrade from version %d.%d.%d.%d to version %s.%d",
                 system.major, system.minor, system.buildPhase, system.buildNumber,
                 patch.szProductVersion, patch.buildNumber);
    }
    channels.Log(line);
}

}  // namespace

int CheckUpgradeVersion(const SystemVersionInfo *pSystem, const PatchVersionInfo *pPatch,
                        int networkInstall, int allowSameBuild, int *pErr) {
    updater::StatusChannels channels;
    return CheckUpgradeVersion(pSystem, pPatch, networkInstall, allowSameBuild, pErr, channels);
}

int CheckUpgradeVersion(const SystemVersionInfo *pSystem, const PatchVersionInfo *pPatch,
                        int networkInstall, int allowSameBuild, int *pErr,
                        updater::StatusChannels &channels) {
    // Null arguments return -1 without writing *pErr.
    if (pSystem == nullptr || pPatch == nullptr || pErr == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    if (pSystem->major < kLowestMajor || pPatch->major < kLowestMajor) {
        VLOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", pSystem->major, pPatch->major);
        return updater::FailWith(pErr, updater::kCheckMajorTooOld);
    }
    if (networkInstall == 0 && pSystem->buildNumber <= updater::kLastBuildNeedingIntermediate) {
        VLOG(LOG_ERR, "orgVOSVersion=%d", pSystem->versionCode);
        const REQUIRED_RELEASE *release =
            RequiredIntermediateRelease(pSystem->versionCode, pSystem->buildNumber);
        // When no required release is known, nothing is stored, but the update is still refused.
        if (release != nullptr && !channels.StoreExtraMessage(release->szMessage)) {
            VLOG_ERRWORD(LOG_ERR, "Failed to VLIBCFileSetKeyValue");
        }
        return updater::FailWith(pErr, updater::kCheckIntermediateRequired);
    }
    const bool sameBuildAllowed = networkInstall != 0 || allowSameBuild != 0;
    VLOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", pSystem->buildNumber,
         pPatch->buildNumber);
    // Example: installed build 42000 and update build 42000 pass only when same-build is allowed;
    // an update build of 41999 is always refused.
    const bool newer = sameBuildAllowed ? pPatch->buildNumber >= pSystem->buildNumber
                                        : pPatch->buildNumber > pSystem->buildNumber;
    if (!newer) {
        return updater::FailWith(pErr, updater::kCheckBuildNotNewer);
    }
    LogVersionChange(*pSystem, *pPatch, channels);
    return 0;
}
