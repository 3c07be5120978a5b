// VLIBCProcWrite: one write that tries again (three calls at most) when a signal interrupts it,
// and leaves errno as the caller had it. A short write is the caller's to continue.
#include <unistd.h>

#include <cerrno>

#include "vlib_error.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_write";

constexpr int kAttempts = 3;

}  // namespace

extern "C" ssize_t VLIBCProcWrite(int fd, const void *buf, size_t len) {
    if (buf == nullptr || len == 0 || fd < 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const int savedErrno = errno;
    ssize_t result = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        result = write(fd, buf, len);
        if (result != -1 || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
