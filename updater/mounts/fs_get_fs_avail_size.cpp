// FSAvailSizeGet: bytes available to unprivileged users on the file system of a path, 0 on failure.
#include <sys/statfs.h>

#include "updater/mounts/fs_info.h"
#include "vlib_log.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/fs_get_fs_avail_size";

}  // namespace

uint64_t FSAvailSizeGet(const char *szPath) {
    if (szPath == nullptr) {
        VLOG_OP(LOG_ERR, "FSAvailSizeGet", "bad parameter");
        return 0;
    }
    struct statfs info {};
    if (statfs(szPath, &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.f_bsize) * static_cast<uint64_t>(info.f_bavail);
}
