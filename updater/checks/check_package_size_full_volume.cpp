// CheckPackageSizeFullVolume: whether an update may start and what the user is told, written to
// the reason file. Hard checks refuse at the first failure; soft checks all run and their findings
// are collected. Every list, volume chain and copy is released on every path.
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "updater/checks/full_volume_check.h"
#include "updater/checks/package_size.h"
#include "updater/checks/upgrade_path.h"
#include "updater/checks/volume.h"
#include "updater/common/fixed_paths.h"
#include "updater/common/result_codes.h"
#include "updater/mounts/fs_info.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/status/extra_message.h"
#include "updater/versions/version_info.h"
#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_ha.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"
#include "vlib_servicecfg.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "updater_util";

using updater::checks::CutText;
using updater::checks::FormatUserText;
using updater::checks::kPartMax;
using updater::checks::ReadUserText;

constexpr int kFound = updater::kCheckVolumeFindings;
constexpr char kCheckName[] = "CheckPackageSizeFullVolume";

constexpr size_t kStringsPathMax = 1023;
constexpr const char *kPackageTool = vela::program::kVelapkg;
constexpr char kLdapService[] = "ldap-server";
// iSCSI LUN configurations of a volume, below its mount point.
constexpr const char *kLunConfigs[] = {"/@iSCSITrg/iscsi_lun.conf", "/@iSCSI/LUN/iscsi_lun.conf"};

constexpr int kSectionListSize = 1024;
constexpr int kPackageListSize = 512;
constexpr uint32_t kLunVolumeLocations = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
// Systems up to this build may not run the LDAP server on a high-availability cluster.
constexpr int kLastBuildRefusingLdapOnHa = 15016;

struct Package {
    const char *id;
    const char *displayName;
};
constexpr Package kIncompatiblePackages[] = {
    {"Glimmerkit", "Glimmerkit"},
    {"zNimbus", "zNimbus"},
    {"Hasplm", "Hasplm"},
};
constexpr Package kNeverSupportedPackages[] = {
    {"Asterisk", "Asterisk"},
    {"LoadBalancer", "LoadBalancer"},
    {"EpochBackup", "Epoch Backup"},
    {"HiDriveBackup", "HiDrive Backup"},
    {"IntrusionPrevention", "Intrusion Prevention"},
};
constexpr const char *kPackagesRefusedOnHa[] = {"Virtualization", "DisasterRecovery",
                                                "MailCrate-Server", "Vastfold"};

using UniqueList = vela::UniqueSzList;

// Any kind of file counts.
bool Exists(const char *path) {
    return vela::MarkerExists(path);
}

// A language code names one directory below "texts".
bool IsLanguageCode(const char *language) {
    return language[0] != '\0' && strchr(language, '/') == nullptr && strcmp(language, ".") != 0 &&
           strcmp(language, "..") != 0;
}

// The directory part of the program path.
bool UpdaterDirectory(const updater::Settings &settings, std::string *dir) {
    vela::UniqueMalloc<char> copy(strdup(settings.szProgramPath));
    if (!copy) {
        VLOG(LOG_ERR, "Failed to strdup, err=%m");
        return false;
    }
    *dir = dirname(copy.get());
    return true;
}

std::string StringsPath(const updater::Settings &settings, const std::string &dir) {
    return dir + "/texts/" + settings.szLanguage + "/strings";
}

void SetReasonKey(const char *key, const std::string &value) {
    const std::string line = updater::checks::ReasonFileValue(value);
    if (VLIBCFileSetKeyValue(updater::kReasonFile, key, line.c_str(), nullptr) < 0) {
        VLOG_ERRWORD(LOG_ERR, "Failed to set key value ");
    }
}

void WriteReason(const char *canContinue, const std::string &reason) {
    SetReasonKey(updater::checks::kReasonCanContinueKey, canContinue);
    SetReasonKey(updater::checks::kReasonKey, reason);
}

// "%s<br>" from a text.
std::string Paragraph(const std::string &text) {
    return CutText(text + "<br>", kPartMax);
}

// The strings file: present, and named by a path that fits.
bool StringsFileFound(const updater::Settings &settings, const std::string &path) {
    if (!IsLanguageCode(settings.szLanguage) || path.size() > kStringsPathMax) {
        VLIBCErrSet(VLIB_ERR_BAD_PARAM, kUnit, __LINE__);
    } else if (VLIBCFileIsRegular(path.c_str()) != 1) {
        VLIBCErrSet(VLIB_ERR_NO_FILE, kUnit, __LINE__);
    } else {
        return true;
    }
    VLOG_ERRWORD(LOG_ERR, "Failed to get strings! %s", path.c_str());
    return false;
}

// Hard: the running system must be newer than the last build that needs an intermediate release.
bool MinimumVersionPasses(const std::string &strings) {
    SystemVersionInfo system{};
    int code = 0;
    if (ReadSystemVersion(updater::kRunningRoot, &system, &code) != 0) {
        VLOG(LOG_ERR, "Failed to get system info, errorNum = %d", code);
        VLOG(LOG_ERR, "Failed to parse version to update");
        return false;
    }
    if (system.buildNumber > updater::kLastBuildNeedingIntermediate) {
        return true;
    }
    VLOG(LOG_ERR, "orgVOSVersion=%d", system.versionCode);
    const REQUIRED_RELEASE *release =
        RequiredIntermediateRelease(system.versionCode, system.buildNumber);
    const std::string required =
        std::string(system.szOsName) + " " + (release != nullptr ? release->szRelease : "");
    const std::string reason =
        CutText(FormatUserText(ReadUserText(strings, "not_enough_version"), required), kPartMax);
    WriteReason("no", reason);
    if (reason.empty()) {
        return true;
    }
    VLOG(LOG_ERR, "Version not enough");
    return false;
}

// 1 when a LUN configuration of the volume holds a section, 0 when none does, -1 when no list
// could be had.
int VolumeHoldsLuns(const char *mountPoint) {
    for (const char *config : kLunConfigs) {
        const std::string path = std::string(mountPoint) + config;
        if (VLIBCFileIsRegular(path.c_str()) != 1) {
            continue;
        }
        UniqueList sections(VLIBCSzListAlloc(kSectionListSize));
        if (!sections) {
            VLOG_ERRWORD(LOG_ERR, "Failed to allocate memory for list. ");
            return -1;
        }
        const int count =
            VLIBCFileEnumSection(path.c_str(), vela::UniqueSzList::Receiver(sections).get());
        if (count < 0) {
            VLOG_ERRWORD(LOG_ERR, "Failed to read the sections of %s ", path.c_str());
        }
        if (count > 0) {
            return 1;
        }
    }
    return 0;
}

// Hard: a volume that is nearly full must not hold iSCSI LUNs.
bool LunFreeSpacePasses(const std::string &strings) {
    updater::UniqueVolumeInfo volumes(VolumeInfoEnumAll(0, kLunVolumeLocations, 0));
    for (const VOLUME_INFO *volume = volumes.get(); volume != nullptr; volume = volume->pNext) {
        if (!updater::checks::LunSpaceIsLow(FSAvailSizeGet(volume->szMountPoint))) {
            continue;
        }
        const int holds = VolumeHoldsLuns(volume->szMountPoint);
        if (holds == 0) {
            continue;
        }
        if (holds > 0) {
            VLOG(LOG_ERR, "Out of free space for iSCSI LUN updater. root path: %s",
                 volume->szMountPoint);
            WriteReason("no", CutText(ReadUserText(strings, "full_volume_desc") + "<br>[" +
                                          volume->szMountPoint + "]",
                                      kPartMax));
        }
        VLOG(LOG_ERR, "Failed to pass free volume space hard check for iSCSI LUN updater.");
        return false;
    }
    return true;
}

// Hard, on a high-availability cluster: older systems may not run the LDAP server there.
bool LdapOnHaPasses(const std::string &strings) {
    SystemVersionInfo system{};
    int code = 0;
    if (ReadSystemVersion(updater::kRunningRoot, &system, &code) != 0) {
        VLOG(LOG_ERR, "Failed to get system info, errorNum = %d", code);
        VLOG(LOG_ERR, "Failed to check ldap server enable state.");
        return false;
    }
    if (system.buildNumber > kLastBuildRefusingLdapOnHa ||
        VELAServiceIsEnabled(kLdapService) != 1) {
        return true;
    }
    WriteReason("no", Paragraph(ReadUserText(strings, "ldap_with_vha_desc")));
    VLOG(LOG_ERR, "Failed to check ldap server enable state.");
    return false;
}

// Hard, on a high-availability cluster: none of the refused packages may be installed.
bool PackagesOnHaPass(const std::string &strings) {
    std::string installed;
    for (const char *id : kPackagesRefusedOnHa) {
        if (VLIBCProcExeclClean(kPackageTool, "version", id) != 0) {
            continue;
        }
        installed += (installed.empty() ? "" : ", ") + std::string(id);
    }
    if (installed.empty()) {
        return true;
    }
    WriteReason("no", CutText(FormatUserText(ReadUserText(strings, "not_supported_pkg_for_vha"),
                                             CutText(installed, updater::checks::kPackageListMax)),
                              kPartMax));
    VLOG(LOG_ERR, "Failed to check if any conflict pkg exists.");
    return false;
}

// Hard: no update while system disaster recovery runs, unless told to skip this check.
bool SystemDrPasses(const std::string &strings) {
    if (SystemDRIsRunning() != 1 || Exists(updater::kSkipDrCheckMarker)) {
        return true;
    }
    WriteReason("no", Paragraph(ReadUserText(strings, "block_new_vos_dr_desc")));
    VLOG(LOG_ERR, "Failed to upgrade due to some reason in Q7DR.");
    return false;
}

bool HardChecksPass(const std::string &strings) {
    if (!MinimumVersionPasses(strings) || !LunFreeSpacePasses(strings)) {
        return false;
    }
    if (HAIsRunning() == 1 && (!LdapOnHaPasses(strings) || !PackagesOnHaPass(strings))) {
        return false;
    }
    return SystemDrPasses(strings);
}

// Adds the list item of each enabled package of `packages` to `*list`.
template <size_t N>
void ListEnabled(const Package (&packages)[N], UniqueList *list) {
    for (const Package &package : packages) {
        const std::string enabled = std::string("/var/packages/") + package.id + "/enabled";
        if (VLIBCFileIsRegular(enabled.c_str()) != 1) {
            continue;
        }
        const std::string item = std::string("<li style=\"list-style-position: inside;\">") +
                                 package.displayName + "</li>";
        const int pushed = VLIBCSzListPush(vela::UniqueSzList::Receiver(*list).get(), item.c_str());
        if (pushed < 0) {
            VLOG(LOG_ERR, "Failed to append %s to list", package.displayName);
        }
    }
}

// The items of `list` joined, or empty with `failure` logged.
std::string JoinedItems(const UniqueList &list, const char *failure) {
    char joined[updater::checks::kPackageListMax + 1] = {};
    if (VLIBCSzListDump2Str(list.get(), "", joined, sizeof(joined)) < 0) {
        VLOG(LOG_ERR, "%s", failure);
    }
    return joined;
}

// Soft: the incompatible and never-supported packages that are enabled. False when the lists
// cannot be had.
bool PackagePart(const std::string &strings, std::string *part) {
    UniqueList incompatible(VLIBCSzListAlloc(kPackageListSize));
    UniqueList neverSupported(VLIBCSzListAlloc(kPackageListSize));
    if (!incompatible || !neverSupported) {
        VLOG(LOG_ERR, "Failed to allocate list");
        return false;
    }
    ListEnabled(kIncompatiblePackages, &incompatible);
    ListEnabled(kNeverSupportedPackages, &neverSupported);
    const bool anyIncompatible = incompatible.get()->count > 0;
    const bool anyNeverSupported = neverSupported.get()->count > 0;
    if (!anyIncompatible && !anyNeverSupported) {
        return true;
    }
    const std::string incompatibleHeading = ReadUserText(strings, "incompatible_desc");
    const std::string neverSupportedHeading = ReadUserText(strings, "never_support_desc");
    const std::string incompatibleItems =
        JoinedItems(incompatible, "Failed to dump incompatible list to string");
    const std::string neverSupportedItems =
        JoinedItems(neverSupported, "Failed to dump never_support list to string");
    std::string text;
    if (anyIncompatible) {
        text += incompatibleHeading + incompatibleItems + "<br>";
    }
    if (anyNeverSupported) {
        text += neverSupportedHeading + neverSupportedItems + "<br>";
    }
    *part = CutText(text, updater::checks::kPackagePartMax);
    return true;
}

// Soft: room on a data volume for the update's packages. False when the update's record cannot
// be read.
bool CapacityPart(const updater::Settings &settings, const std::string &strings,
                  std::string *part) {
    std::string dir;
    if (!UpdaterDirectory(settings, &dir)) {
        return false;
    }
    PatchVersionInfo patch{};
    int code = 0;
    if (ReadPatchVersion(dir.c_str(), &patch, &code) != 0) {
        VLOG(LOG_ERR, "Failed to get patch info, errorNum = %d", code);
        return false;
    }
    if (DataVolumeCapacityCheck(kCheckName, patch.packageExtractSize, 0) != 0) {
        *part = Paragraph(ReadUserText(strings, "full_volume_desc"));
    }
    return true;
}

// Soft: an office package of major version 1 or 2 must be updated first.
std::string OfficePart(const std::string &strings) {
    if (!Exists(updater::kOfficeInfo)) {
        return "";
    }
    const int major = updater::checks::OfficeMajorVersion(updater::kOfficeInfo);
    if (major != 1 && major != 2) {
        return "";
    }
    const char *key = VLIBCFileIsRegular(updater::kFileSyncInfo) == 1
                          ? "update_to_office3_and_replace_cloud"
                          : "update_to_office3";
    return Paragraph(ReadUserText(strings, key));
}

int SoftChecks(const updater::Settings &settings, const std::string &strings) {
    std::string packages;
    std::string capacity;
    if (!PackagePart(strings, &packages) || !CapacityPart(settings, strings, &capacity)) {
        VLOG(LOG_ERR, "soft check failed");
        return kFound;
    }
    const std::string reason =
        CutText(packages + capacity + OfficePart(strings), updater::checks::kReasonMax);
    WriteReason("yes", reason);
    if (reason.empty()) {
        return 0;
    }
    VLOG(LOG_ERR, "Inform user or block update flow");
    return kFound;
}

}  // namespace

int CheckPackageSizeFullVolume(const updater::Settings &settings) {
    if (HAIsRunning() == 1 && HAIsRoleActive() == 0) {
        return 0;
    }
    std::string dir;
    if (!UpdaterDirectory(settings, &dir)) {
        return kFound;
    }
    const std::string strings = StringsPath(settings, dir);
    unlink(updater::kReasonFile);
    if (!StringsFileFound(settings, strings) || !HardChecksPass(strings)) {
        return kFound;
    }
    return SoftChecks(settings, strings);
}
