// VLIBCFileTouch: makes sure a file exists, creating it empty when it does not; an existing
// regular file is left as it is. Never waits on a FIFO.
#include <fcntl.h>
#include <unistd.h>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_touch";

}  // namespace

extern "C" int VLIBCFileTouch(const char *path) {
    if (path == nullptr) {
        VLOG(LOG_ERR, "Bad parameters");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (VLIBCFileIsRegular(path) == 1) {
        return 0;
    }
    vela::UniqueFd fd(
        open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd) {
        VLOG(LOG_ERR, "file exist: %s, errno=%m", path);
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    return 0;
}
