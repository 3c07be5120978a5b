// GlusterStorageNodeCheck: whether this node has the GlusterFS storage role, from the cluster
// membership setting and the GlusterFS package's configuration.
#include <cstdlib>

#include "updater/checks/volume.h"
#include "updater/common/fixed_paths.h"
#include "vlib_file.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/velaglusterfs_int";

constexpr int kStorageRoleBit = 0x1;
constexpr long kHighestRole = 15;

// Reads `key` of the GlusterFS configuration; a missing configuration reads as absent (0).
int ReadGlusterConf(const char *key, char *buffer, int size) {
    if (key == nullptr) {
        VLOG(LOG_ERR, "Bad Parameter");
        return -1;
    }
    if (VLIBCFileIsRegular(updater::kGlusterConf) != 1) {
        return 0;
    }
    return VLIBCFileGetKeyValue(updater::kGlusterConf, key, buffer, size, 0);
}

}  // namespace

int GlusterStorageNodeCheck(void) {
    if (VLIBCFileCheckKeyValue(vela::kSystemInfoConf, "join_vos_cms", "yes") != 1) {
        return 0;
    }
    char glusterId[64] = {};
    int result = ReadGlusterConf("gluster_id", glusterId, sizeof(glusterId));
    if (result <= 0) {
        return result;
    }
    char role[8] = {};
    result = ReadGlusterConf("role", role, sizeof(role));
    if (result <= 0) {
        return result;
    }
    long value = strtol(role, nullptr, 10);
    if (value < 1 || value > kHighestRole) {
        value = 0;
    }
    return (value & kStorageRoleBit) != 0 ? 1 : 0;
}
