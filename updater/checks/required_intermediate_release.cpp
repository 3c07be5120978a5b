// RequiredIntermediateRelease: the release an old system must reach before later updates.
#include "updater/checks/upgrade_path.h"
#include "updater/versions/version_info.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater_util";

struct Row {
    int highestVersionCode;  // the row covers version codes up to this one ...
    int highestBuild;        // ... and build numbers up to this one
    REQUIRED_RELEASE release;
};

// Looked up top to bottom; the first row that covers the system answers.
constexpr Row kRows[] = {
    {200, updater::kLastBuildNeedingIntermediate, {"2.1", "Please upgrade to VOS 2.1 first."}},
    {402, updater::kLastBuildNeedingIntermediate, {"4.3", "Please upgrade to VOS 4.3 first."}},
    {499, updater::kLastBuildNeedingIntermediate, {"5.0", "Please upgrade to VOS 5.0 first."}},
    {INT32_MAX, 5564, {"5.2-5565", "Please upgrade to VOS 5.2-5565 first."}},
    {INT32_MAX,
     updater::kLastBuildNeedingIntermediate,
     {"6.0-7321", "Please upgrade to VOS 6.0-7321 first."}},
};

}  // namespace

const REQUIRED_RELEASE *RequiredIntermediateRelease(int versionCode, int buildNumber) {
    if (buildNumber > updater::kLastBuildNeedingIntermediate) {
        return nullptr;
    }
    for (const Row &row : kRows) {
        if (versionCode <= row.highestVersionCode && buildNumber <= row.highestBuild) {
            return &row.release;
        }
    }
    return nullptr;
}
