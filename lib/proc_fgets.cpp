// VLIBCProcFgets: fgets that tries again (three calls at most) when a signal interrupts the
// read, and leaves errno as the caller had it.
#include <cerrno>
#include <cstdio>

#include "vlib_error.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_fgets";

constexpr int kAttempts = 3;

}  // namespace

extern "C" char *VLIBCProcFgets(char *buf, int size, FILE *stream) {
    if (buf == nullptr || size <= 0 || stream == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    const int savedErrno = errno;
    char *result = nullptr;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        errno = 0;
        result = fgets(buf, size, stream);
        if (result != nullptr || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
