// system_patch_file_get: the regular files of an update directory that are not its payload, in
// directory order. The directory is closed on every path; a name is never cut.
#include <dirent.h>

#include <cstring>

#include "updater/common/update_file.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/system/system_patch_file_get";

// Files of the payload and of its verification, handled by the update itself.
constexpr const char *kPayloadNames[] = {
    "hda1.tgz",      "indexdb.txz",  "velahdpack_img.txz",
    "checksum.vela", "Velacorp.sig", "RedBoot.msys",
};

bool IsPayload(const char *name) {
    for (const char *payload : kPayloadNames) {
        if (strcmp(name, payload) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int system_patch_file_get(const char *szDir, char (*rgszPathInfo)[updater::kPatchFileNameSize],
                          size_t size, int *pCount) {
    if (szDir == nullptr || rgszPathInfo == nullptr || pCount == nullptr || size == 0) {
        VLOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    vela::UniqueDir dir(opendir(szDir));
    if (!dir) {
        VLOG(LOG_ERR, "failed to open %s directory", szDir);
        return -5;
    }
    *pCount = 0;
    while (const struct dirent *entry = readdir(dir.get())) {
        if (entry->d_type != DT_REG || IsPayload(entry->d_name)) {
            continue;
        }
        // The next row must lie wholly inside the caller's array and hold the whole name.
        const size_t end = (static_cast<size_t>(*pCount) + 1) * updater::kPatchFileNameSize;
        const size_t length = strnlen(entry->d_name, updater::kPatchFileNameSize);
        if (end > size || length >= updater::kPatchFileNameSize) {
            VLOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
            return -7;
        }
        memcpy(rgszPathInfo[*pCount], entry->d_name, length + 1);
        ++*pCount;
    }
    return 0;
}
