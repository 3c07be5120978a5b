// FSInfoGet: FSInfoGetAll for one mount point; the caller owns the record it hands out.
#include <cstdlib>

#include "updater/checks/volume.h"
#include "vlib_log.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "lib/fs_info_get";

}  // namespace

// The path goes in as a one-entry list for FSInfoGetAll. *ppFSInfo is cleared first, so it stays
// null on every failure. FSInfoGetAll's result is returned unchanged.
int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo) {
    if (szPath == nullptr || ppFSInfo == nullptr) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    *ppFSInfo = nullptr;
    VLIBSzList *paths = VLIBCSzListAlloc(0);
    if (paths == nullptr) {
        return -1;
    }
    if (VLIBCSzListPush(&paths, szPath) < 0) {
        VLIBCSzListFree(paths);
        return -1;
    }
    FS_INFO **slots = nullptr;
    int result = FSInfoGetAll(paths, &slots);
    // Only slot 0 can hold a record because the list holds one path. The slot array is freed here,
    // but the record it points to now belongs to the caller.
    if (slots != nullptr) {
        *ppFSInfo = slots[0];
        free(slots);
    } else {
        VLOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
    }
    VLIBCSzListFree(paths);
    return result;
}
