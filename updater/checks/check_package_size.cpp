// CheckPackageSize: every check an update must pass before anything is written, in a fixed
// order; the first refusal ends it. In network-install mode "/tmpRoot" is unmounted on every
// path out.
#include <strings.h>

#include <cstring>
#include <string>

#include "updater/checks/package_size.h"
#include "updater/checks/upgrade_path.h"
#include "updater/common/result_codes.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/status/status_channels.h"
#include "updater/status/update_outcome.h"
#include "updater/versions/version_info.h"
#include "vlib_log.h"

namespace {

// Runs the checks an update must pass in this order: update version, system partition room,
// installed version, upgrade path, model, data volume and, in network-install mode only, the
// system on disk. Each step records its outcome in the check notes, and the first failure returns
// its result code. CheckPackageSize builds the /tmpRoot owner before anything else and hands it
// through RunChecks to CheckSystemOnDisk. CheckSystemOnDisk mounts the installed root partition
// there and compares the version found on it with the update.
constexpr char kUnit[] = "updater";

constexpr char kCheckName[] = "CheckPackageSize";
constexpr size_t kUniqueCompareLength = 128;
constexpr char kOnDiskCheck[] = "system on disk";

using updater::CheckResult;

std::string Release(const char *productVersion, int buildNumber) {
    return std::string("VOS ") + productVersion + " build " + std::to_string(buildNumber);
}

// The owner of "/tmpRoot" for the checks: in network-install mode whatever is mounted there is
// unmounted on every path out; a dry run unmounts only what it mounted itself.
updater::TmpRootMount TmpRootForChecks(int networkInstall, bool dryRun) {
    if (networkInstall == 0) {
        return updater::TmpRootMount();
    }
    return dryRun ? updater::TmpRootMount::OwnMountOnly() : updater::TmpRootMount::Adopt(true);
}

int RunChecks(updater::TmpRootMount &tmpRoot, int networkInstall, PatchVersionInfo *pPatch,
              updater::StatusChannels &channels, updater::VersionRecords &versions) {
    int code = 0;
    // Clears the caller's record before ReadPatch fills it, so no earlier content of that record
    // remains in it.
    memset(pPatch, 0, sizeof(*pPatch));
    // On failure, code holds the result code, which is both described in the note and returned to
    // the caller.
    if (versions.ReadPatch(pPatch, &code) != 0) {
        channels.notes.NoteCheck("update version", CheckResult::kFailed,
                                 updater::ExitStatusMeaning(code));
        return code;
    }
    channels.notes.NoteCheck(
        "update version", CheckResult::kOk,
        Release(pPatch->szProductVersion, pPatch->buildNumber) + " for " + pPatch->szUnique);
    std::string measured;
    // The extract size goes to the partition check, and measured receives the capacity text or the
    // failure cause either way.
    if (!CheckSystemPartitionSize(pPatch->extractSize, &measured)) {
        // The user is given this text also when the partition could not be measured; the check
        // report names the real cause.
        if (!channels.StoreExtraMessage(
                "System volume is insufficient to extract upgrade patch, please backup all files "
                "and restore to factory default.")) {
            VLOG_ERRWORD(LOG_ERR, "Failed to VLIBCFileSetKeyValue");
        }
        channels.notes.NoteCheck("system partition", CheckResult::kFailed, measured);
        return updater::kCheckNoRoom;
    }
    channels.notes.NoteCheck("system partition", CheckResult::kOk, measured);
    SystemVersionInfo system{};
    if (versions.ReadSystem(&system, &code) != 0) {
        channels.notes.NoteCheck("system version", CheckResult::kFailed,
                                 updater::ExitStatusMeaning(code));
        return code;
    }
    channels.notes.NoteCheck(
        "system version", CheckResult::kOk,
        Release(system.szProductVersion, system.buildNumber) + " of " + system.szUnique);
    // allowSameBuild is 0 here, yet in network-install mode an update with the same build still
    // passes, because CheckUpgradeVersion also allows equal builds when networkInstall is nonzero.
    if (CheckUpgradeVersion(&system, pPatch, networkInstall, 0, &code, channels) != 0) {
        channels.notes.NoteCheck("upgrade path", CheckResult::kFailed,
                                 updater::ExitStatusMeaning(code));
        return code;
    }
    channels.notes.NoteCheck("upgrade path", CheckResult::kOk,
                             "build " + std::to_string(system.buildNumber) + " to build " +
                                 std::to_string(pPatch->buildNumber));
    // Only the first 128 characters are compared, ignoring case, so model names that differ only
    // beyond that length count as the same model.
    if (strncasecmp(system.szUnique, pPatch->szUnique, kUniqueCompareLength) != 0) {
        VLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", system.szUnique, pPatch->szUnique);
        channels.notes.NoteCheck("model", CheckResult::kFailed,
                                 std::string("the update is for ") + pPatch->szUnique +
                                     ", this system is " + system.szUnique);
        return updater::kCheckModelMismatch;
    }
    channels.notes.NoteCheck("model", CheckResult::kOk, system.szUnique);
    // Only installed systems at or below this build need data-volume room; storeMessage 1 makes a
    // shortfall also store its text in the extra message.
    if (system.buildNumber <= updater::kLastBuildCheckingDataVolume) {
        if (DataVolumeCapacityCheck(kCheckName, pPatch->packageExtractSize, 1, channels) != 0) {
            channels.notes.NoteCheck("data volume", CheckResult::kFailed,
                                     "no internal data volume has room for the packages");
            return updater::kCheckNoRoom;
        }
        channels.notes.NoteCheck("data volume", CheckResult::kOk, "room for the packages");
    } else {
        channels.notes.NoteCheck("data volume", CheckResult::kSkipped,
                                 "not needed on a system after build " +
                                     std::to_string(updater::kLastBuildCheckingDataVolume));
    }
    // Without network install there is no on-disk system to compare, so all checks have passed.
    if (networkInstall == 0) {
        return 0;
    }
    // The update's record is already read, so no update directory is passed.
    return CheckSystemOnDisk(tmpRoot, pPatch, nullptr, channels);
}

}  // namespace

// Needs the root partition mounted at kTmpRootPath; failure to mount refuses the update. When
// patch is null, the update's record is read from updateDir instead.
int CheckSystemOnDisk(updater::TmpRootMount &tmpRoot, const PatchVersionInfo *patch,
                      const char *updateDir, updater::StatusChannels &channels) {
    if (tmpRoot.MountSystemPartition(true) != 0) {
        channels.notes.NoteCheck(
            kOnDiskCheck, CheckResult::kFailed,
            std::string("cannot mount ") + tmpRoot.device() + " at " + updater::kTmpRootPath);
        return updater::kCheckRootMountFailed;
    }
    SystemVersionInfo disk{};
    int code = 0;
    // A system whose version cannot be read is treated as absent, and any update is accepted.
    if (ReadSystemVersion(updater::kTmpRootPath, &disk, &code) != 0) {
        channels.notes.NoteCheck(kOnDiskCheck, CheckResult::kOk,
                                 "no readable system on disk: any update fits");
        return 0;
    }
    PatchVersionInfo named{};
    if (patch == nullptr) {
        // A failed read returns its code without adding a check note.
        if (ReadPatchVersion(updateDir, &named, &code) != 0) {
            return code;
        }
        patch = &named;
    }
    // networkInstall 1 skips the intermediate-release rule, and both flags let an update with the
    // same build as the disk pass.
    if (CheckUpgradeVersion(&disk, patch, 1, 1, &code, channels) != 0) {
        channels.notes.NoteCheck(kOnDiskCheck, CheckResult::kFailed,
                                 updater::ExitStatusMeaning(code));
        return code;
    }
    channels.notes.NoteCheck(
        kOnDiskCheck, CheckResult::kOk,
        "build " + std::to_string(disk.buildNumber) + " on disk takes this update");
    return 0;
}

// pPatch must be non-null; RunChecks zeroes it and fills it, and the filled record is left to the
// caller.
int CheckPackageSize(int networkInstall, PatchVersionInfo *pPatch,
                     updater::StatusChannels &channels, updater::VersionRecords &versions) {
    // The installed system's root partition, mounted on the way: released on every path out.
    updater::TmpRootMount tmpRoot = TmpRootForChecks(networkInstall, channels.dryRun());
    if (pPatch == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return updater::kCheckPatchVersionBad;
    }
    return RunChecks(tmpRoot, networkInstall, pPatch, channels, versions);
}
