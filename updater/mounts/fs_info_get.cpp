// FSInfoGet: FSInfoGetAll for one mount point; the caller owns the record it hands out.
#include <cstdlib>

#include "updater/mounts/fs_info.h"
#include "vlib_log.h"
#include "vlib_szlist.h"

namespace {

// Unused anywhere in the code shown here.
constexpr char kUnit[] = "lib/fs_info_get";

}  // namespace

int FSInfoGet(const char *szPath, FS_INFO **ppFSInfo) {
    if (szPath == nullptr || ppFSInfo == nullptr) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    *ppFSInfo = nullptr;
    // FSInfoGetAll takes a list of paths, so the single path is wrapped in a one-entry list that
    // is freed on every return.
    vela::UniqueSzList paths(VLIBCSzListAlloc(0));
    if (!paths) {
        return -1;
    }
    if (VLIBCSzListPush(vela::UniqueSzList::Receiver(paths).get(), szPath) < 0) {
        return -1;
    }
    // The owner frees the array and any record left in slot 0 on return, so only what TakeSlot
    // moves to the caller survives.
    updater::FsInfoSlots slots(1);
    const int result = FSInfoGetAll(paths.get(), slots.Receive());
    // The array is null only when FSInfoGetAll failed (-1). When the path is not a mount point
    // with a known type, the result is 0, slot 0 is null, and *ppFSInfo stays null.
    if (slots) {
        *ppFSInfo = slots.TakeSlot(0);
    } else {
        VLOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
    }
    return result;
}
