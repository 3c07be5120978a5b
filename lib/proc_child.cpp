// Child-process helpers: waits retried on EINTR, "/dev/null" standard streams, a SIGCHLD
// disposition under which this process can wait for its own children, and the one its programs
// get.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "proc_internal.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/proc_child";

// The SIGCHLD disposition this process was handed, while a ChildWaitScope has it lifted; null
// when the current disposition is the one the programs it starts are to get.
std::atomic<const struct sigaction *> gHandedDown{nullptr};

}  // namespace

namespace vela::proc {

pid_t WaitChild(pid_t pid, int *status) {
    pid_t result;
    do {
        result = waitpid(pid, status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

void RedirectStdioToDevNull() {
    const int nullFd = open("/dev/null", O_RDWR);
    if (nullFd < 0) {
        return;
    }
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (nullFd != target) {
            dup2(nullFd, target);
        }
    }
    if (nullFd > STDERR_FILENO) {
        close(nullFd);
    }
}

ChildWaitScope::ChildWaitScope() {
    if (sigaction(SIGCHLD, nullptr, &original_) != 0) {
        return;
    }
    struct sigaction waitable = original_;
    if ((waitable.sa_flags & SA_NOCLDWAIT) != 0) {
        waitable.sa_flags &= ~SA_NOCLDWAIT;
        removedNoCldWait_ = true;
    }
    // An ignored SIGCHLD (often inherited across exec) reaps children just like SA_NOCLDWAIT.
    if ((waitable.sa_flags & SA_SIGINFO) == 0 && waitable.sa_handler == SIG_IGN) {
        waitable.sa_handler = SIG_DFL;
        removedIgnore_ = true;
    }
    if (!removedNoCldWait_ && !removedIgnore_) {
        return;
    }
    if (sigaction(SIGCHLD, &waitable, nullptr) != 0) {
        removedNoCldWait_ = removedIgnore_ = false;
        return;
    }
    outerHandedDown_ = gHandedDown.exchange(&original_);
}

ChildWaitScope::~ChildWaitScope() {
    if (!removedNoCldWait_ && !removedIgnore_) {
        return;
    }
    const int savedErrno = errno;
    gHandedDown.store(outerHandedDown_);
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) == 0) {
        if (removedNoCldWait_) {
            current.sa_flags |= SA_NOCLDWAIT;
        }
        if (removedIgnore_ && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL) {
            current.sa_handler = SIG_IGN;
        }
        sigaction(SIGCHLD, &current, nullptr);
    }
    // Children that ended while the scope lifted the disposition would stay zombies for good: the
    // kernel only reaps those that end from now on.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = savedErrno;
}

void HandDownChildSignal() {
    const struct sigaction *handedDown = gHandedDown.load();
    if (handedDown != nullptr) {
        sigaction(SIGCHLD, handedDown, nullptr);
    }
}

}  // namespace vela::proc
