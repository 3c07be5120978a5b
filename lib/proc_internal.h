// Pieces shared by the process-execution units: waiting for a child, the SIGCHLD disposition
// that lets a call wait for its own child, standard streams on "/dev/null", and the popen table.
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
// ended meanwhile and that the kernel would have reaped is reaped then. A child started within
// the scope calls RestoreInChild before exec, so the program starts with the caller's disposition.
class ChildWaitScope {
  public:
    ChildWaitScope();
    ~ChildWaitScope();
    ChildWaitScope(const ChildWaitScope &) = delete;
    ChildWaitScope &operator=(const ChildWaitScope &) = delete;

    // In a child: puts back the disposition the caller had before the scope lifted it.
    void RestoreInChild() const;

  private:
    struct sigaction original_ {};
    bool removedNoCldWait_ = false;
    bool removedIgnore_ = false;
};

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
