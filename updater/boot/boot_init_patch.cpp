// VELABootInitPatch: which rows of the boot-file set the update directory carries; an update
// without a required file fails before anything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "updater/boot/boot_patch.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater";

// A patch file the update does not carry: fine unless required, or unless the medium's entry of
// that name cannot be examined.
int CheckAbsentPatchFile(const BOOT_PATCH_FILE &row) {
    if (row.required == 1) {
        VLOG(LOG_ERR, "Lake of %s for upgrade", row.szPatchFile);
        return -1;
    }
    const std::string onMedium =
        std::string(vela::platform::kBootMountPoint) + "/" + row.szPatchFile;
    struct stat st {};
    if (stat(onMedium.c_str(), &st) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "Failed to stat file %s", onMedium.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int VELABootInitPatch(BOOT_PATCH_FILE *pTable, int count) {
    return VELABootInitPatch(pTable, count, ".");
}

int VELABootInitPatch(BOOT_PATCH_FILE *pTable, int count, const char *szUpdateDir) {
    if (pTable == nullptr || count < 0 || szUpdateDir == nullptr) {
        VLOG(LOG_ERR, "bad parameters");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        BOOT_PATCH_FILE &row = pTable[i];
        const std::string file = std::string(szUpdateDir) + "/" + row.szPatchFile;
        if (access(file.c_str(), F_OK) != 0) {
            row.inPatch = 0;
            if (CheckAbsentPatchFile(row) != 0) {
                return -1;
            }
            continue;
        }
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) {
            VLOG_OP(LOG_ERR, "VELABootInitPatch", "failed to stat file %s", row.szPatchFile);
            return -1;
        }
        row.inPatch = 1;
    }
    return 0;
}
