// VLIBCProcExeclClean: VLIBCProcExecl with the clean child set-up and up to four arguments.
#include "vlib_proc.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/proc_execl_clean";

}  // namespace

extern "C" int VLIBCProcExeclClean(const char *path, const char *arg1, const char *arg2,
                                   const char *arg3, const char *arg4) {
    return VLIBCProcExecl(path, VLIB_FORK_CLEAN, arg1, arg2, arg3, arg4, nullptr);
}
