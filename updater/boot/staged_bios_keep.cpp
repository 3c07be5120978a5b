// KeepStagedBios and ReturnKeptBios: the BIOS image an earlier update staged, kept in the backup
// directory while another update runs over it and staged again when that update is undone.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "updater/boot/bios.h"
#include "updater/boot/boot_file.h"
#include "vlib_log.h"
#include "vlib_platform.h"

namespace {

constexpr char kUnit[] = "boot/bios_update";

std::string StagedImage() {
    return std::string(vela::platform::kBootMountPoint) + "/" + updater::kStagedBiosImage;
}

}  // namespace

namespace updater::boot {

bool KeepStagedBios(const std::string &backupDir, bool *kept) {
    *kept = false;
    struct stat st {};
    if (lstat(StagedImage().c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        VLOG(LOG_ERR, "cannot examine %s [%m]", StagedImage().c_str());
        return false;
    }
    const std::string copy = backupDir + "/" + kStagedBiosImage;
    if (!PlaceBootFile(StagedImage(), copy, {CopyAttributes::kPreserve})) {
        VLOG(LOG_ERR, "cannot keep the staged %s in %s [%m]", kStagedBiosImage, backupDir.c_str());
        return false;
    }
    VLOG(LOG_ERR, "kept the %s an earlier update staged in %s", kStagedBiosImage,
         backupDir.c_str());
    *kept = true;
    return true;
}

bool ReturnKeptBios(const std::string &backupDir) {
    const std::string copy = backupDir + "/" + kStagedBiosImage;
    if (!PlaceBootFile(copy, StagedImage(), {CopyAttributes::kPreserve})) {
        VLOG(LOG_ERR, "cannot stage the kept %s again [%m]", copy.c_str());
        return false;
    }
    VLOG(LOG_ERR, "staged the %s an earlier update had staged again", kStagedBiosImage);
    return true;
}

}  // namespace updater::boot
