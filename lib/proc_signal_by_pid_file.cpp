// VLIBCProcSignalByPidFile: send a signal to the process named by a pid file; never to a
// process group or to every process, whatever the file holds.
#include <signal.h>

#include "vlib_error.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_signal_by_pid_file";

}  // namespace

extern "C" int VLIBCProcSignalByPidFile(const char *path, int sig) {
    if (path == nullptr || sig < 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const int pid = VLIBCProcPidFileRead(path);
    if (pid <= 0) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    if (kill(pid, sig) != 0) {
        return VLIB_FAIL(VLIB_ERR_SYSCALL, -1);
    }
    return 0;
}
