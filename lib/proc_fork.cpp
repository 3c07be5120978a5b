// VLIBCProcFork: fork after flushing every stream, and set the child up as its flags ask, in a
// fixed order; a detached child is an orphaned grandchild whose start the caller has confirmed.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "proc_internal.h"
#include "vlib_error.h"
#include "vlib_lock.h"
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_fork";

// Exit status of the intermediate child of a detach whose second fork failed.
constexpr int kDetachFailedStatus = 255;

void KeepOnlyPath() {
    const char *path = getenv("PATH");
    const bool hadPath = path != nullptr;
    const std::string savedPath = hadPath ? path : "";
    clearenv();
    if (hadPath) {
        setenv("PATH", savedPath.c_str(), 1);
    }
}

void CloseDescriptorsFrom3() {
    const long limit = sysconf(_SC_OPEN_MAX);
    if (limit <= 3) {
        return;
    }
    if (close_range(3, static_cast<unsigned>(limit - 1), 0) == 0) {
        return;
    }
    for (long fd = 3; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Runs in the intermediate child: returns in the grandchild only.
void Detach() {
    const pid_t grandchild = fork();
    if (grandchild < 0) {
        VLOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
        _exit(kDetachFailedStatus);
    }
    if (grandchild > 0) {
        _exit(0);
    }
    usleep(1);
}

void SetUpChild(int flags) {
    if ((flags & VLIB_FORK_NICE0) != 0) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if ((flags & VLIB_FORK_PATH_ONLY) != 0) {
        KeepOnlyPath();
    }
    if ((flags & (VLIB_FORK_UNLOCK | VLIB_FORK_CLOSE_FDS)) != 0) {
        VLIBCFileLockReleaseAll();
    }
    if ((flags & VLIB_FORK_DEVNULL) != 0) {
        vela::proc::RedirectStdioToDevNull();
    }
    if ((flags & VLIB_FORK_CLOSE_FDS) != 0) {
        CloseDescriptorsFrom3();
    }
    if ((flags & VLIB_FORK_DETACH) != 0) {
        Detach();
    }
    if ((flags & VLIB_FORK_SETSID) != 0) {
        setsid();
    }
    if ((flags & VLIB_FORK_CHDIR_ROOT) != 0 && chdir("/") != 0) {
        // The child carries on in its inherited directory.
    }
}

}  // namespace

extern "C" pid_t VLIBCProcFork(int flags) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return VLIB_FAIL(VLIB_ERR_FORK, -1);
    }
    if (pid == 0) {
        SetUpChild(flags);
        return 0;
    }
    if ((flags & VLIB_FORK_DETACH) == 0) {
        return pid;
    }
    int status = 0;
    if (vela::proc::WaitChild(pid, &status) < 0) {
        // Reaped elsewhere (SIGCHLD reaping on its own): its result is lost, the start is assumed.
        return errno == ECHILD ? 1 : VLIB_FAIL(VLIB_ERR_FORK, -1);
    }
    if (((status >> 8) & 0xFF) != 0) {
        return VLIB_FAIL(VLIB_ERR_FORK, -1);
    }
    return 1;
}
