// Version records of an installed system and of an update, and their readers. The upgrade-path
// rules that compare them are in updater/checks/upgrade_path.h.
#pragma once

#include <stdint.h>

// An installed system, read from its root file system. Zeroed by the caller before reading.
typedef struct _SystemVersionInfo {
    int32_t major;
    int32_t minor;
    int32_t versionCode;  // major * 100 + (minor mod 100)
    int32_t buildNumber;
    int32_t buildPhase;
    char szProductVersion[33];
    char szUnique[129];  // platform/model identifier
    char szOsName[9];
} SystemVersionInfo;

// An update, read from the VERSION file of its directory. Zeroed by the caller before reading.
typedef struct _PatchVersionInfo {
    char szUnique[129];
    char szProductVersion[33];
    int32_t major;
    int32_t minor;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t versionCode;
    int64_t extractSize;               // KiB the new root archive needs once unpacked
    int64_t packageExtractSize;        // KiB the update's packages need once unpacked
    int64_t indexdbExtractSize;        // KiB
    int64_t velahdpackImgExtractSize;  // KiB
} PatchVersionInfo;

namespace updater {
// Root of the running system; the installed one is read at kTmpRootPath
// (updater/common/fixed_paths.h).
inline constexpr char kRunningRoot[] = "/";
}  // namespace updater

// Reads the system under `szRoot` ("<root>//etc.defaults/VERSION" and velainfo.conf). 0 on
// success; -1 on failure with an updater result code (6 or 8) in *pErr, or without one for a
// missing argument.
int ReadSystemVersion(const char *szRoot, SystemVersionInfo *pInfo, int *pErr);
// Reads "<szDir>/VERSION" of an update. 0 on success; -1 with 7 or 9 in *pErr, or without a code
// for a missing argument. An extract size outside 0..updater::kMaxExtractSizeKib is invalid (7).
int ReadPatchVersion(const char *szDir, PatchVersionInfo *pInfo, int *pErr);
namespace updater {

// Largest extract size (KiB) an update may state: the sum of all four sizes plus head room, and
// twice any one of them, stay within 64 bits. A VERSION with a negative or larger size is invalid.
inline constexpr int64_t kMaxExtractSizeKib = INT64_MAX / 8;
inline bool ExtractSizeIsValid(int64_t kib) {
    return kib >= 0 && kib <= kMaxExtractSizeKib;
}
}  // namespace updater
