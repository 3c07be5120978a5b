// VLIBCProcExecv: run a program with an argument array and standard streams on "/dev/null",
// either waited for (its exit code) or detached.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "proc_internal.h"
#include "vlib_proc.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/proc_execv";

}  // namespace

extern "C" int VLIBCProcExecv(const char *path, char *const argv[], int wait) {
    if (path == nullptr || argv == nullptr) {
        return -1;
    }
    const vela::proc::ChildWaitScope waitable;
    const pid_t pid = VLIBCProcFork(wait != 0 ? 0 : VLIB_FORK_DETACH);
    if (pid == 0) {
        vela::proc::RedirectStdioToDevNull();
        vela::proc::HandDownChildSignal();
        execv(path, argv);
        // The caller can tell a program that never started only by this signal.
        abort();
    }
    if (pid < 0) {
        return -1;
    }
    if (wait == 0) {
        return 0;
    }
    int status = 0;
    if (vela::proc::WaitChild(pid, &status) < 0 || WIFSIGNALED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
