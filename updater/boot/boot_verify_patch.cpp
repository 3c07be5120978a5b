// VELABootVerifyPatch and VELAFactoryVerifyPatch: the boot and factory updates' checks of a
// directory against its checksum file; each failure is logged once and reported as -1.
#include <string>

#include "updater/boot/boot_patch.h"
#include "updater/boot/factory.h"
#include "updater/checksum/checksum_file.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_log.h"

namespace {

constexpr char kEfiBootDir[] = "EFI/boot/";

}  // namespace

// Any result other than VELA_CKSUM_OK is reported as -1; `szDir` is passed through unchanged.
int VELABootVerifyPatch(const char *szDir) {
    if (VELAChecksumFileVerify(szDir) != VELA_CKSUM_OK) {
        VLOG_OP(LOG_ERR, "VELABootVerifyPatch", "fail to copy checksum file.");
        return -1;
    }
    return 0;
}

// The mask bits are checked separately, so a mask of 5 (loader and flash-image updater) verifies
// both "EFI/boot/" and the top level. A mask of 1 verifies only "EFI/boot/".
int VELAFactoryVerifyPatch(int mask) {
    static constexpr char kName[] = "VELAFactoryVerifyPatch";
    if (mask == 0) {
        VLOG_OP(LOG_ERR, kName, "invalid parameters.");
        return -1;
    }
    if ((mask & VELA_FACTORY_EFI_LOADER) != 0) {
        // This gives the mount point, a slash and "EFI/boot/", so the trailing slash is kept in
        // the path passed to the checksum check.
        const std::string efiDir = std::string(vela::platform::kBootMountPoint) + "/" + kEfiBootDir;
        if (VELAChecksumFileVerify(efiDir.c_str()) != VELA_CKSUM_OK) {
            VLOG_OP(LOG_ERR, kName, "fail to verify checksum.");
            return -1;
        }
    }
    // This is a comparison, not a bit test, so any mask of 2 or more (startup script or
    // flash-image updater) checks the top-level checksum file.
    if (mask >= VELA_FACTORY_STARTUP_SCRIPT) {
        if (VELAChecksumFileVerify(vela::platform::kBootMountPoint) != VELA_CKSUM_OK) {
            VLOG_OP(LOG_ERR, kName, "fail to verify checksum.");
            return -1;
        }
    }
    return 0;
}
