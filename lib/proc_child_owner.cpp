// The child-process owner: waits for an owned child and reaps one that its owner gives up.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "proc_internal.h"
#include "vlib_proc.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/proc_child_owner";

}  // namespace

namespace vela {

void ChildTraits::Free(pid_t pid) {
    const int savedErrno = errno;
    kill(pid, SIGKILL);
    int status = 0;
    proc::WaitChild(pid, &status);
    errno = savedErrno;
}

pid_t WaitChild(UniqueChild &child, int *status) {
    const pid_t result = proc::WaitChild(child.get(), status);
    if (result == child.get() || (result < 0 && errno == ECHILD)) {
        static_cast<void>(child.release());
    }
    return result;
}

}  // namespace vela
