// The upgrade-path rules: whether an update may be installed over the installed system, and the
// intermediate releases an old system must reach first.
#pragma once

#include "updater/status/status_channels.h"
#include "updater/versions/version_info.h"

// Whether the update may be installed over the system: 0, or -1 with 13 (major below 2), 20 (an
// intermediate release is required; the message file names it) or 10 (build not newer) in *pErr.
// With `networkInstall` clear the upgrade path is enforced; with either flag set an equal build
// number is accepted. An accepted update appends its version-change line to the update log.
// Reports through `channels` (none: an update's own, which write every file).
int CheckUpgradeVersion(const SystemVersionInfo *pSystem, const PatchVersionInfo *pPatch,
                        int networkInstall, int allowSameBuild, int *pErr);
int CheckUpgradeVersion(const SystemVersionInfo *pSystem, const PatchVersionInfo *pPatch,
                        int networkInstall, int allowSameBuild, int *pErr,
                        updater::StatusChannels &channels);

// The release a system must reach before it can take any later update.
typedef struct _REQUIRED_RELEASE {
    const char *szRelease;  // "6.0-7321"
    const char *szMessage;  // "Please upgrade to VOS 6.0-7321 first."
} REQUIRED_RELEASE;
namespace updater {
// Highest system build number that still needs an intermediate release.
inline constexpr int kLastBuildNeedingIntermediate = 7320;
}  // namespace updater

// The intermediate release for a system with this version code and build number; none for a
// build above updater::kLastBuildNeedingIntermediate.
const REQUIRED_RELEASE *RequiredIntermediateRelease(int versionCode, int buildNumber);
