// DataVolumeCapacityCheck: room for the update's packages on a read-write internal data volume.
// The list of mount points is released on every path.
#include <cstdio>

#include "updater/checks/package_size.h"
#include "updater/checks/volume.h"
#include "updater/common/result_codes.h"
#include "updater/mounts/fs_info.h"
#include "updater/status/status_channels.h"
#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_scoped.h"
#include "vlib_szlist.h"

namespace {

// Decides whether an internal read-write volume under /volume has more than twice the package
// extract size free. It returns 0 when one does, or when no internal volume is found, and -1
// otherwise, on a bad size, or when the list cannot be had. With storeMessage nonzero, a shortfall
// stores the needed size as the extra message through the channels. The overload without channels
// uses a default-constructed StatusChannels.
constexpr char kUnit[] = "updater";

constexpr int kMountListSize = 1024;
constexpr char kVolumePrefix[] = "/volume";

}  // namespace

int DataVolumeCapacityCheck(const char *szCaller, int64_t packageExtractSizeKib, int storeMessage) {
    updater::StatusChannels channels;
    return DataVolumeCapacityCheck(szCaller, packageExtractSizeKib, storeMessage, channels);
}

int DataVolumeCapacityCheck(const char *szCaller, int64_t packageExtractSizeKib, int storeMessage,
                            updater::StatusChannels &channels) {
    if (!updater::ExtractSizeIsValid(packageExtractSizeKib)) {
        VLOG(LOG_ERR, "Bad package extract size %lld",
             static_cast<long long>(packageExtractSizeKib));
        VLOG(LOG_ERR, "%s, err=%d", szCaller, -1);
        return -1;
    }
    vela::UniqueSzList mounts(VLIBCSzListAlloc(kMountListSize));
    if (!mounts) {
        VLOG(LOG_ERR, "%s, err=%d", szCaller, -1);
        return -1;
    }
    // Twice the extract size is needed, e.g. 300000 KiB to extract needs more than 600000 KiB
    // free.
    const int64_t need = 2 * packageExtractSizeKib;
    const FS_PATH_FILTER filter = {kVolumePrefix, FS_PATH_RW};
    const int enumerated = FSPathEnum(&filter, vela::UniqueSzList::Receiver(mounts).get());
    if (enumerated < 0) {
        VLOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        VLOG(LOG_ERR, "%s, err=%d", szCaller, -1);
        return -1;
    }

    const int count = mounts.get()->count;
    int external = 0;
    bool roomy = false;
    // The scan stops at the first volume with enough room.
    for (int i = 0; i < count && !roomy; ++i) {
        const char *path = VLIBCSzListGet(mounts.get(), i);
        VOLUME_PATH_INFO info{};
        // Paths that cannot be parsed and volumes that are not internal are counted as external
        // and skipped.
        if (path == nullptr || VolumePathParse(path, &info) != 1 ||
            info.volumeKind != VOLUME_KIND_INTERNAL) {
            ++external;
            continue;
        }
        const int64_t availKib = static_cast<int64_t>(FSAvailSizeGet(path) / 1024);
        roomy = availKib > need;
    }
    if (external != count) {
        VLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", szCaller,
             count, external);
    }
    // When every path is external, including when none was found, there is nothing to measure, so
    // the check passes.
    if (roomy || external == count) {
        VLOG(LOG_ERR, "%s, err=%d", szCaller, 0);
        return 0;
    }
    if (storeMessage != 0) {
        char text[256];
        // The size uses integer division plus one, e.g. need 600000 KiB gives 585 + 1 = 586, shown
        // as "586.00 MB".
        snprintf(text, sizeof(text),
                 "Insufficient capacity for update. Please make sure the volume has at least %.2f "
                 "MB available.",
                 static_cast<double>(need / 1024 + 1));
        if (!channels.StoreExtraMessage(text)) {
            VLOG_ERRWORD(LOG_ERR, "Failed to VLIBCFileSetKeyValue");
        }
    }
    VLOG(LOG_ERR, "%s, err=%d", szCaller, -1);
    return -1;
}
