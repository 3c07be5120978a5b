// VLIBCProcPopen: VLIBCProcPopenArgv with the arguments given as a null-ended list.
#include <cstdarg>
#include <cstdlib>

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
    va_list counting;
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);
    vela::UniqueMalloc<char *[]> argv(static_cast<char **>(calloc(count + 2, sizeof(char *))));
    if (!argv) {
        va_end(args);
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(args, const char *));
    }
    va_end(args);
    return VLIBCProcPopenArgv(path, mode, argv.get());
}
