// VLIBCProcAliveByPidFile: whether the process of a pid file exists and may be signalled.
#include "vlib_proc.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/proc_alive_by_pid_file";

}  // namespace

extern "C" int VLIBCProcAliveByPidFile(const char *path) {
    return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
