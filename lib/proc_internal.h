// Pieces shared by the process-execution units: waiting for a child, the SIGCHLD disposition
// that lets this process wait for its own children and the one handed down to the programs it
// starts, standard streams on "/dev/null", and the popen table.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>

namespace vela::proc {

// waitpid(pid, status, 0) retried while interrupted by a signal; waitpid's result.
pid_t WaitChild(pid_t pid, int *status);

// Puts "/dev/null" on standard input, output and error; leaves them alone when it cannot be
// opened.
void RedirectStdioToDevNull();

// For its lifetime makes children waitable: a SIGCHLD disposition with SA_NOCLDWAIT, or SIG_IGN,
// would have the kernel reap them before the caller can read their exit code. Both are put back
// on destruction, on top of whatever the disposition has become meanwhile, and every child that
// ended meanwhile and that the kernel would have reaped is reaped then. While the scope lasts,
// the disposition it lifted is the one HandDownChildSignal gives the programs started.
// vela::MakeChildrenWaitable holds one for the rest of the program.
class ChildWaitScope {
  public:
    ChildWaitScope();
    ~ChildWaitScope();
    ChildWaitScope(const ChildWaitScope &) = delete;
    ChildWaitScope &operator=(const ChildWaitScope &) = delete;

  private:
    struct sigaction original_ {};
    bool removedNoCldWait_ = false;
    bool removedIgnore_ = false;
    const struct sigaction *outerHandedDown_ = nullptr;
};

// In a child about to exec a program: gives it the SIGCHLD disposition this process was handed
// where a ChildWaitScope lifted that one to wait for its own children, so that every program
// starts with SIGCHLD as the caller left it. Nothing when nothing was lifted.
void HandDownChildSignal();

// One stream of VLIBCProcPopenArgv and its program.
struct PopenEntry {
    FILE *stream = nullptr;
    pid_t pid = -1;
    PopenEntry *next = nullptr;
};

// The popen table, newest first. Read or changed only under the popen lock.
extern PopenEntry *gPopenTable;

// The process-wide popen spin lock. Every child starts with it free (fork handler).
void PopenLock();
void PopenUnlock();

}  // namespace vela::proc
