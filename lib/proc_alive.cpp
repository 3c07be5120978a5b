// VLIBCProcAlive: whether a process exists, by a signal 0 (a refusal for lack of permission
// still proves it exists).
#include <signal.h>

#include <cerrno>

#include "vlib_proc.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/proc_alive";

}  // namespace

extern "C" int VLIBCProcAlive(pid_t pid) {
    // 0 and negative numbers name process groups, or every process, not one process.
    if (pid <= 0) {
        return 0;
    }
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
