// vela::UniqueChild: a child process that is waited for, or killed and reaped, on every path.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "proc_internal.h"
#include "vlib_proc.h"

namespace vela {

void ChildTraits::Free(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGKILL);
    int status = 0;
    proc::WaitChild(pid, &status);
}

pid_t WaitUniqueChild(UniqueChild &child, int *status) {
    const pid_t pid = child.release();
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    int ignored = 0;
    return proc::WaitChild(pid, status != nullptr ? status : &ignored);
}

}  // namespace vela
