// BootTmpFileCreate: a fixed /tmp name made afresh, exclusively and without following links.
#include "updater/boot/boot_tmp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater";

}  // namespace

int BootTmpFileCreate(const char *path) {
    if (unlink(path) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "Failed to remove stale %s [%m]", path);
        return -1;
    }
    vela::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        VLOG(LOG_ERR, "Failed to create %s [%m]", path);
        return -1;
    }
    return 0;
}
