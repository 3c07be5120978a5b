// VLIBCProcPopen: VLIBCProcPopenArgv with the arguments given as a null-ended list.
#include <cstdarg>

#include "proc_internal.h"
#include "vlib_error.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/proc_popen";

}  // namespace

extern "C" FILE *VLIBCProcPopen(const char *path, const char *mode, ...) {
    if (path == nullptr || mode == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    va_list args;
    va_start(args, mode);
    // ArgvFromList builds {path, arguments..., null} from the list; the array is freed when this
    // function returns, since only the forked child reads it before execv.
    vela::UniqueMalloc<char *[]> argv(vela::proc::ArgvFromList(path, args));
    va_end(args);
    if (!argv) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    return VLIBCProcPopenArgv(path, mode, argv.get());
}
