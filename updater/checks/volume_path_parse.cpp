// VolumePathParse: volume number and kind from the form of a mount path; never touches the disk.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "updater/checks/volume.h"
#include "vlib_error.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/volume_path_parse";

struct Prefix {
    const char *text;
    uint32_t kind;
};

// Compared in this order, each over its own length: the longer forms come before "/volume".
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VOLUME_KIND_X},       {"/volumeUSB", VOLUME_KIND_USB},
    {"/volumeSATA", VOLUME_KIND_SATA}, {"/volumeGluster", VOLUME_KIND_GLUSTER},
    {"/volume", VOLUME_KIND_INTERNAL},
};

// Digits up to the end or up to the first '/'.
bool DigitsOnly(const char *rest) {
    for (; *rest != '\0' && *rest != '/'; ++rest) {
        if (!isdigit(static_cast<unsigned char>(*rest))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo) {
    if (szPath == nullptr || pInfo == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    for (const Prefix &prefix : kPrefixes) {
        size_t length = strlen(prefix.text);
        if (strncmp(szPath, prefix.text, length) != 0) {
            continue;
        }
        const char *rest = szPath + length;
        bool numbered = prefix.kind == VOLUME_KIND_INTERNAL || prefix.kind == VOLUME_KIND_X;
        if (numbered && !DigitsOnly(rest)) {
            break;
        }
        pInfo->volumeNumber = atoi(rest);
        pInfo->volumeKind = prefix.kind;
        return 1;
    }
    VLOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
    return 0;
}
