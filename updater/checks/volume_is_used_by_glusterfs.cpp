// VolumeIsUsedByGlusterfs: whether a volume holds a GlusterFS brick of this storage node.
#include "updater/checks/volume.h"
#include "vlib_file.h"
#include "vlib_ha.h"
#include "vlib_log.h"
#include "vlib_scoped.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "lib/volume_is_used_by_glusterfs";

constexpr int kListSize = 1024;
constexpr char kBrickMark[] = "@brick";

}  // namespace

// Returns 1 when the volume holds a brick, 0 when it does not or the node stores nothing, and a
// negative value on error. A negative storage-node result is passed through as it is.
int VolumeIsUsedByGlusterfs(const char *szMountPoint) {
    if (szMountPoint == nullptr) {
        VLOG(LOG_ERR, "Bad Parameter.");
        return -1;
    }
    const int storageNode = GlusterStorageNodeCheck();
    if (storageNode < 0) {
        VLOG(LOG_ERR, "Failed to check storage node of glusterservice.");
        return storageNode;
    }
    if (storageNode == 0) {
        return 0;
    }
    VOLUME_ROOT_INFO root{};
    if (VolumePathRootParse(szMountPoint, &root) != 0) {
        return -1;
    }
    // Only internal volumes, and X volumes on a dual-head system, are looked at; any other kind
    // counts as holding no brick.
    const bool examined = root.volumeKind == VOLUME_KIND_INTERNAL ||
                          (root.volumeKind == VOLUME_KIND_X && SupportDualHead() == 1);
    if (!examined) {
        return 0;
    }
    vela::UniqueSzList bricks(VLIBCSzListAlloc(kListSize));
    if (!bricks) {
        VLOG(LOG_ERR, "Failed to alloc list.");
        return -1;
    }
    const int found = VLIBCFileEnumDir(root.szRootPath, kBrickMark,
                                       vela::UniqueSzList::Receiver(bricks).get(), 0);
    // A positive result from enumerating the root for the brick mark becomes 1; zero and negative
    // results pass through.
    return found > 0 ? 1 : found;
}
