// vela::RunShellLine: one shell line run through /bin/sh as system() runs it, its wait status
// decoded once for all; the shell gets the SIGCHLD disposition handed down to this program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "proc_internal.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

// The status a shell reports for a command ended by signal n is 128 + n.
constexpr int kSignalStatusBase = 128;
// The exit status of a child whose shell could not be started (execl failed).
constexpr int kShellNotStartedCode = 127;

// SIGINT and SIGQUIT are ignored by this process while any shell line runs, unless the caller
// catches them with a handler of its own (it then takes the interrupt as it chose to, for
// instance to stop once the line is done): the first line to start keeps the dispositions they
// had, the last one to end puts them back.
struct QuietWhileShellsRun {
    std::mutex lock;
    int running = 0;
    struct sigaction interrupt {};
    struct sigaction quit {};
};
QuietWhileShellsRun gQuiet;

bool Caught(const struct sigaction &action) {
    return (action.sa_flags & SA_SIGINFO) != 0 ||
           (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

// Ignores `signal`, keeping its disposition in *kept, unless a handler catches it.
void IgnoreUnlessCaught(int signal, struct sigaction *kept) {
    sigaction(signal, nullptr, kept);
    if (!Caught(*kept)) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, nullptr);
    }
}

void IgnoreInterrupts() {
    const std::lock_guard<std::mutex> hold(gQuiet.lock);
    if (gQuiet.running++ == 0) {
        IgnoreUnlessCaught(SIGINT, &gQuiet.interrupt);
        IgnoreUnlessCaught(SIGQUIT, &gQuiet.quit);
    }
}

void RestoreInterrupts() {
    const std::lock_guard<std::mutex> hold(gQuiet.lock);
    if (--gQuiet.running == 0) {
        sigaction(SIGINT, &gQuiet.interrupt, nullptr);
        sigaction(SIGQUIT, &gQuiet.quit, nullptr);
    }
}

// In the child: SIGINT and SIGQUIT at their defaults unless the caller ignores them, SIGCHLD as
// handed down to this program, the caller's signal mask, then the shell. Never returns.
[[noreturn]] void StartShell(const char *line, const sigset_t &callerMask) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    if (gQuiet.interrupt.sa_handler != SIG_IGN) {
        sigaction(SIGINT, &byDefault, nullptr);
    }
    if (gQuiet.quit.sa_handler != SIG_IGN) {
        sigaction(SIGQUIT, &byDefault, nullptr);
    }
    vela::proc::HandDownChildSignal();
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    execl(vela::program::kSh, "sh", "-c", "--", line, static_cast<char *>(nullptr));
    _exit(kShellNotStartedCode);
}

// system(line): "/bin/sh -c line" started as StartShell says and waited for, with SIGINT and
// SIGQUIT ignored (unless caught) and SIGCHLD blocked meanwhile. Its wait status (that of an exit
// with 127 when the child could not execute the shell); -1, as system() gives it, when no child
// could be started (fork failed) or it could not be waited for.
int RunShell(const char *line) {
    IgnoreInterrupts();
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigset_t callerMask;
    sigprocmask(SIG_BLOCK, &childSignal, &callerMask);

    const pid_t pid = fork();
    if (pid == 0) {
        StartShell(line, callerMask);
    }
    int status = -1;
    if (pid > 0 && vela::proc::WaitChild(pid, &status) != pid) {
        status = -1;
    }

    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    RestoreInterrupts();
    return status;
}

}  // namespace

namespace vela {

ShellStatus RunShellLine(const char *line) {
    ShellStatus result;
    // As system(NULL): whether a shell can be run at all.
    const int status = line != nullptr ? RunShell(line) : (RunShell("exit 0") == 0 ? 1 : 0);
    result.raw = status;
    if (status == -1) {
        return result;
    }
    result.ran = true;
    result.exited = WIFEXITED(status);
    // A command killed by a signal (the shell replaced by its last command) has 0 in the exit
    // code bits: it did not succeed.
    result.code = WIFSIGNALED(status) ? kSignalStatusBase + WTERMSIG(status) : status / 256;
    return result;
}

}  // namespace vela
