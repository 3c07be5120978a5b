// VLIBCProcForkCloseIo: fork a child whose standard input, output and error are "/dev/null".
#include <unistd.h>

#include <cstdio>

#include "proc_internal.h"
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_fork_close_io";

}  // namespace

extern "C" pid_t VLIBCProcForkCloseIo(void) {
    // Output still buffered in the parent must not be written a second time by the child.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        VLOG(LOG_ERR, "fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        vela::proc::RedirectStdioToDevNull();
    }
    return pid;
}
