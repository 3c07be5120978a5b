// VLIBCProcExecl: run a program by absolute path with a list of arguments and wait for it; the
// result is its real exit code even when SIGCHLD would reap children on its own.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "proc_internal.h"
#include "vlib_error.h"
#include "vlib_identity.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_execl";

// Exit status of a child whose program could not be started under the identity asked for.
constexpr int kNotStartedStatus = 255;

// In the child: {path, arguments..., null} from the caller's list, then execv. Never returns.
[[noreturn]] void RunProgram(const char *path, int flags, va_list args) {
    va_list counting;
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);
    auto **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (argv == nullptr) {
        _exit(kNotStartedStatus);
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(args, const char *));
    }
    if ((flags & VLIB_EXEC_AS_OWNER) != 0 && CredentialsApplyByExecutable(path, true) == 0) {
        free(argv);
        _exit(kNotStartedStatus);
    }
    vela::proc::HandDownChildSignal();
    execv(path, argv);
    free(argv);
    _exit(kNotStartedStatus);
}

}  // namespace

extern "C" int VLIBCProcExecl(const char *path, int flags, ...) {
    if (path == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const vela::proc::ChildWaitScope waitable;
    const pid_t pid = VLIBCProcFork(flags);
    if (pid == 0) {
        va_list args;
        va_start(args, flags);
        RunProgram(path, flags, args);
    }
    if (pid < 0) {
        return VLIB_FAIL(VLIB_ERR_PROGRAM, -1);
    }
    if ((flags & VLIB_FORK_DETACH) != 0) {
        // The program runs as an orphaned grandchild: there is nothing to wait for.
        return 0;
    }
    int status = 0;
    if (vela::proc::WaitChild(pid, &status) < 0) {
        return errno == ECHILD ? 0 : VLIB_FAIL(VLIB_ERR_PROGRAM, -1);
    }
    if (WIFSIGNALED(status)) {
        return VLIB_FAIL(VLIB_ERR_PROGRAM, -1);
    }
    return WEXITSTATUS(status);
}
