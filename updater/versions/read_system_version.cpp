// ReadSystemVersion: the version record of the system installed under a root. A record that
// fails to read is reported with its updater result code and must not be used.
#include <cstdio>
#include <string>

#include "updater/common/result_codes.h"
#include "updater/versions/version_info.h"
#include "updater/versions/version_keys.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater_util";

// Fallback for an absent, empty or unreadable os_name; it fits the 9-byte osName buffer with its
// terminator.
constexpr char kDefaultOsName[] = "VOS";

using updater::checks::ReadKey;

}  // namespace

// Reads the identifier and OS name from the configuration file, then the version keys from the
// VERSION file, and returns at the first required key that is absent, empty or unreadable.
int ReadSystemVersion(const char *szRoot, SystemVersionInfo *pInfo, int *pErr) {
    if (szRoot == nullptr || pInfo == nullptr || pErr == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const std::string confPath = updater::checks::JoinPath(szRoot, vela::kDefaultsInfoConf);
    const std::string versionPath = updater::checks::JoinPath(szRoot, updater::kSystemVersionFile);

    // Each buffer has the size of its SystemVersionInfo field, terminator included; ReadKey bounds
    // the value by it, so a longer value counts as a failed read.
    char unique[129];
    char osName[9];
    char major[5];
    char minor[5];
    char buildPhase[17];
    char productVersion[33];
    char buildNumber[9];

    if (ReadKey(confPath, "unique", unique) <= 0) {
        VLOG(LOG_ERR, "fail to read company in %s", confPath.c_str());
        return updater::FailWith(pErr, updater::kCheckSystemUniqueMissing);
    }
    if (ReadKey(confPath, "os_name", osName) <= 0) {
        snprintf(osName, sizeof(osName), "%s", kDefaultOsName);
    }
    if (ReadKey(versionPath, "majorversion", major) <= 0) {
        VLOG(LOG_ERR, "fail to read major version in %s", versionPath.c_str());
        return updater::FailWith(pErr, updater::kCheckSystemVersionBad);
    }
    if (ReadKey(versionPath, "minorversion", minor) <= 0) {
        VLOG(LOG_ERR, "fail to read minor version in %s", versionPath.c_str());
        return updater::FailWith(pErr, updater::kCheckSystemVersionBad);
    }
    if (ReadKey(versionPath, "buildphase", buildPhase) <= 0) {
        VLOG(LOG_ERR, "fail to read buildphase in %s", versionPath.c_str());
        return updater::FailWith(pErr, updater::kCheckSystemVersionBad);
    }
    // The product version is optional: only a reader failure is logged, and any unread value
    // leaves the buffer empty, so an empty string is stored.
    if (ReadKey(versionPath, "productversion", productVersion) < 0) {
        VLOG(LOG_ERR, "fail to read porduct version in %s", versionPath.c_str());
    }
    if (ReadKey(versionPath, "buildnumber", buildNumber) <= 0) {
        VLOG(LOG_ERR, "fail to read buildnumber in %s", versionPath.c_str());
        return updater::FailWith(pErr, updater::kCheckSystemVersionBad);
    }

    // Fields are filled before validation, so a failure below leaves a partly filled record. Text
    // without leading digits converts to 0.
    pInfo->major = updater::checks::ToInt32(major);
    pInfo->minor = updater::checks::ToInt32(minor);
    pInfo->buildNumber = updater::checks::ToInt32(buildNumber);
    pInfo->buildPhase = updater::checks::ToInt32(buildPhase);
    pInfo->versionCode = updater::checks::VersionCode(pInfo->major, pInfo->minor);
    updater::CopyText(pInfo->szUnique, unique);
    updater::CopyText(pInfo->szOsName, osName);
    updater::CopyText(pInfo->szProductVersion, productVersion);

    // With a minor of 0..99, a code of 99 or less means major 0: major "0", minor "7" gives 7 and
    // is rejected; major "7", minor "1" gives 701.
    if (pInfo->buildNumber == 0 || pInfo->versionCode <= 99) {
        VLOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot,
             buildNumber, major, minor);
        return updater::FailWith(pErr, updater::kCheckSystemVersionBad);
    }
    return 0;
}
