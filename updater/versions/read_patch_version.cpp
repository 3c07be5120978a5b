// ReadPatchVersion: the version record and extract sizes of an update, from the VERSION file of
// its directory. Only a non-empty regular file with the owner-read bit is read.
#include <sys/stat.h>

#include <string>

#include "updater/common/result_codes.h"
#include "updater/versions/version_info.h"
#include "updater/versions/version_keys.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater_util";

using updater::checks::ReadKey;

// Returns false when stat fails, the file is empty, it is not a regular file (a directory or FIFO,
// for instance), or its owner-read bit is clear. Only that mode bit is checked, not whether this
// process may actually open the file.
bool IsReadableRecord(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & S_IRUSR) != 0;
}

}  // namespace

// Returns -1 for a null argument without touching pErr, the value of FailWith for a bad record,
// and 0 when every key was read and every check passed. A record rejected by the later
// build-number, version or size checks still leaves its parsed values in *pInfo.
int ReadPatchVersion(const char *szDir, PatchVersionInfo *pInfo, int *pErr) {
    if (szDir == nullptr || pInfo == nullptr || pErr == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const std::string path = updater::checks::JoinPath(szDir, updater::kPatchVersionFile);
    if (!IsReadableRecord(path)) {
        VLOG(LOG_ERR, "the file [%s]", path.c_str());
        return updater::FailWith(pErr, updater::kCheckPatchVersionBad);
    }

    // Each buffer size caps how long that key's value may be, and the size travels with the key in
    // the tables below.
    char unique[129];
    char major[5];
    char minor[5];
    char buildPhase[17];
    char productVersion[33];
    char buildNumber[9];
    char extractSize[128];
    char packageSize[128];
    char indexdbSize[128];
    char hdpackSize[128];

    // The unique key has its own error code, so a caller can tell a missing unique apart from the
    // other bad-record cases.
    if (ReadKey(path, "unique", unique) <= 0) {
        return updater::FailWith(pErr, updater::kCheckPatchUniqueMissing);
    }
    // Read in this order; the first one missing ends the read.
    struct Required {
        const char *key;
        char *buffer;
        size_t size;
        const char *missing;
    };
    // The keys are split into two tables so the optional productversion read falls between them,
    // which keeps the file's read order.
    const Required before[] = {
        {"majorversion", major, sizeof(major), "Fail to read new major version"},
        {"minorversion", minor, sizeof(minor), "Fail to read new minor version"},
        {"buildphase", buildPhase, sizeof(buildPhase), "Fail to read new build phase"},
    };
    const Required after[] = {
        {"buildnumber", buildNumber, sizeof(buildNumber), "Fail to read new build number"},
        {"extractsize", extractSize, sizeof(extractSize), "Fail to get patch size"},
        {"packageextractsize", packageSize, sizeof(packageSize), "Fail to get package size"},
        {"indexdbextractsize", indexdbSize, sizeof(indexdbSize), "Fail to get indexdb size"},
        {"velahdpackimgextractsize", hdpackSize, sizeof(hdpackSize), "Fail to get velahdpack size"},
    };
    // A result of zero or below ends the read at the first failing key, and only that key's
    // message is logged.
    for (const Required &key : before) {
        if (ReadKey(path, key.key, key.buffer, key.size) <= 0) {
            VLOG(LOG_ERR, "%s", key.missing);
            return updater::FailWith(pErr, updater::kCheckPatchVersionBad);
        }
    }
    // The product version is optional: only a failing read is worth a message.
    if (ReadKey(path, "productversion", productVersion) < 0) {
        VLOG(LOG_ERR, "Fail to read new product version");
    }
    for (const Required &key : after) {
        if (ReadKey(path, key.key, key.buffer, key.size) <= 0) {
            VLOG(LOG_ERR, "%s", key.missing);
            return updater::FailWith(pErr, updater::kCheckPatchVersionBad);
        }
    }

    // Nothing is written to pInfo until all the required keys have been read, so a missing key
    // leaves the caller's struct untouched.
    updater::CopyText(pInfo->szUnique, unique);
    updater::CopyText(pInfo->szProductVersion, productVersion);
    pInfo->major = updater::checks::ToInt32(major);
    pInfo->minor = updater::checks::ToInt32(minor);
    pInfo->buildPhase = updater::checks::ToInt32(buildPhase);
    pInfo->buildNumber = updater::checks::ToInt32(buildNumber);
    // The version code is derived from major and minor alone; the build phase and build number
    // take no part in it.
    pInfo->versionCode = updater::checks::VersionCode(pInfo->major, pInfo->minor);
    pInfo->extractSize = updater::checks::ToInt64(extractSize);
    pInfo->packageExtractSize = updater::checks::ToInt64(packageSize);
    pInfo->indexdbExtractSize = updater::checks::ToInt64(indexdbSize);
    pInfo->velahdpackImgExtractSize = updater::checks::ToInt64(hdpackSize);

    // A zero build number or a version code of 99 or less rejects the record after pInfo has
    // already been filled.
    if (pInfo->buildNumber == 0 || pInfo->versionCode <= 99) {
        VLOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(),
             buildNumber, major, minor);
        return updater::FailWith(pErr, updater::kCheckPatchVersionBad);
    }
    // Sizes are outside input: one that is negative or that the capacity arithmetic cannot take
    // makes the record invalid rather than wrapping to "fits".
    const int64_t sizes[] = {pInfo->extractSize, pInfo->packageExtractSize,
                             pInfo->indexdbExtractSize, pInfo->velahdpackImgExtractSize};
    // The four sizes are checked in order, and only the first invalid one is logged.
    for (int64_t size : sizes) {
        if (!updater::ExtractSizeIsValid(size)) {
            VLOG(LOG_ERR, "bad extract size of patch in [%s]: %lld", path.c_str(),
                 static_cast<long long>(size));
            return updater::FailWith(pErr, updater::kCheckPatchVersionBad);
        }
    }
    return 0;
}
