// VELAFactoryUpdate: installs the factory partition's files and verifies them on a fresh open,
// up to five attempts; in group update mode a failed verification stops the update at once. The
// update's GRUB version is recorded only with a verified loader, so that an attempt whose loader
// failed its check is followed by one that installs and checks it again.
#include "updater/boot/factory.h"
#include "updater/checksum/checksum_file.h"
#include "updater/mounts/boot_lock.h"
#include "updater/mounts/tmp_root_mount.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "boot/factory_update";

constexpr int kAttempts = 5;
constexpr int kFailed = 21;

enum class FreshCheck { kVerified, kMismatch, kNotOpened };

// Verifies the files of `mask` on a fresh open of the factory partition, which is closed again on
// return, and records the update's GRUB version once a loader among them has verified.
FreshCheck VerifyOnFreshFactory(int mask, const std::string &updateDir) {
    const updater::BootPartitionHold factory = updater::BootPartitionHold::OpenFactory();
    if (!factory) {
        VLOG(LOG_ERR, "Failed to mount factory partition");
        return FreshCheck::kNotOpened;
    }
    if (VELAFactoryVerifyPatch(mask) != 0) {
        return FreshCheck::kMismatch;
    }
    if ((mask & VELA_FACTORY_EFI_LOADER) != 0) {
        updater::boot::RecordGrubVersion(updateDir);
    }
    return FreshCheck::kVerified;
}

}  // namespace

int VELAFactoryUpdate(int *pStop) {
    return VELAFactoryUpdate(pStop, 0, ".");
}

int VELAFactoryUpdate(int *pStop, int groupUpdate, const char *szUpdateDir) {
    if (pStop == nullptr) {
        VLOG(LOG_ERR, "Error parameter");
        return kFailed;
    }
    *pStop = 0;
    int result = kFailed;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int mask = VELAFactoryUpdateFiles(szUpdateDir);
        if (mask == 0) {
            return 0;
        }
        if (mask < 0) {
            VLOG(LOG_INFO, "failed to update factory partition, retry %d", attempt);
            result = mask;
            continue;
        }
        const FreshCheck check = VerifyOnFreshFactory(mask, szUpdateDir);
        if (check == FreshCheck::kNotOpened) {
            result = kFailed;
            continue;
        }
        if (check == FreshCheck::kVerified) {
            return 0;
        }
        VLOG(LOG_ERR, "failed to verify images, retry %d", attempt);
        if (groupUpdate != 0) {
            *pStop = 1;
            return kFailed;
        }
        result = kFailed;
    }
    return result;
}
