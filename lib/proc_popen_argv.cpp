// VLIBCProcPopenArgv: start a program with a pipe to its standard input or from its standard
// output and/or error; the stream is registered so VLIBCProcPclose can wait for the program.
// vela::PopenReadingFrom: the same, reading from a program that reads a descriptor of the
// caller's; vela::PopenIn: the same, the program started in a directory held open by the caller.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "proc_internal.h"
#include "vlib_error.h"
#include "vlib_identity.h"
#include "vlib_log.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/proc_popen_argv";

// Exit status of a child whose program could not be started under the identity asked for.
constexpr int kNotStartedStatus = 127;

struct PopenMode {
    bool read = false;
    bool closeOnExec = false;  // e
    bool stdoutToPipe = false;
    bool stderrToPipe = false;
    bool asOwner = false;  // p
};

bool ParseMode(const char *text, PopenMode *mode) {
    bool read = false;
    bool write = false;
    bool errorOnly = false;
    bool both = false;
    for (const char *letter = text; *letter != '\0'; ++letter) {
        switch (*letter) {
            case 'r':
                read = true;
                break;
            case 'w':
                write = true;
                break;
            case 'e':
                mode->closeOnExec = true;
                break;
            case 'E':
                errorOnly = true;
                break;
            case 'B':
                both = true;
                break;
            case 'p':
                mode->asOwner = true;
                break;
            default:
                return false;
        }
    }
    if (read == write) {
        return false;
    }
    mode->read = read;
    mode->stdoutToPipe = read && !errorOnly;
    mode->stderrToPipe = read && (errorOnly || both);
    return true;
}

void ClearCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
        VLOG(LOG_ERR, "fcntl failed, %m");
    }
}

// Makes `target` a copy of `end` that survives execv.
void Place(int end, int target) {
    if (end == target) {
        ClearCloseOnExec(end);
    } else {
        dup2(end, target);
    }
}

// In the child: wire the standard streams, drop the other popen streams, execv. In read mode the
// program reads `input` when it is a descriptor (>= 0), else "/dev/null". With `workDir` (>= 0)
// the program starts in that directory (the program is not started when it cannot be entered).
// Never returns.
[[noreturn]] void RunProgram(const char *path, char *const argv[], const PopenMode &mode,
                             int programEnd, int input, int workDir) {
    const bool ownInput = mode.read && input >= 0;
    if (ownInput) {
        Place(input, STDIN_FILENO);
    }
    if (mode.read) {
        if (mode.stdoutToPipe) {
            Place(programEnd, STDOUT_FILENO);
        }
        if (mode.stderrToPipe) {
            Place(programEnd, STDERR_FILENO);
        }
    } else {
        Place(programEnd, STDIN_FILENO);
    }
    const int nullFd = open("/dev/null", O_RDWR);
    if (nullFd >= 0) {
        const bool onNull[3] = {mode.read && !ownInput, !mode.read || !mode.stdoutToPipe,
                                !mode.read || !mode.stderrToPipe};
        for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
            if (onNull[target] && nullFd != target) {
                dup2(nullFd, target);
            }
        }
        if (nullFd > STDERR_FILENO) {
            close(nullFd);
        }
    }
    // Another program holding the end of an earlier pipe would keep its reader from seeing the
    // end of the data. The table was left consistent: the parent forked under the lock.
    for (const vela::proc::PopenEntry *entry = vela::proc::gPopenTable; entry != nullptr;
         entry = entry->next) {
        const int fd = fileno(entry->stream);
        if (fd > STDERR_FILENO) {
            close(fd);
        }
    }
    if (mode.asOwner && CredentialsApplyByExecutable(path, true) == 0) {
        _exit(kNotStartedStatus);
    }
    if (workDir >= 0 && fchdir(workDir) != 0) {
        _exit(kNotStartedStatus);
    }
    vela::proc::HandDownChildSignal();
    execv(path, argv);
    _exit(kNotStartedStatus);
}

// VLIBCProcPopenArgv, with `input` (or -1) as the standard input of a program read from, started
// in the directory `workDir` (or -1: the caller's working directory).
FILE *PopenArgv(const char *path, const char *mode, char *const argv[], int input,
                int workDir = -1) {
    PopenMode parsed;
    if (path == nullptr || mode == nullptr || argv == nullptr || !ParseMode(mode, &parsed) ||
        (input >= 0 && !parsed.read)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return VLIB_FAIL(VLIB_ERR_SYSCALL, nullptr);
    }
    vela::UniqueFd callerEnd(parsed.read ? fds[0] : fds[1]);
    vela::UniqueFd programEnd(parsed.read ? fds[1] : fds[0]);
    std::unique_ptr<vela::proc::PopenEntry> entry(new (std::nothrow) vela::proc::PopenEntry);
    if (!entry) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }

    vela::proc::PopenLock();
    const pid_t pid = fork();
    vela::proc::PopenUnlock();
    if (pid == 0) {
        RunProgram(path, argv, parsed, programEnd.get(), input, workDir);
    }
    entry->pid = pid;
    programEnd.reset();
    if (pid < 0) {
        return VLIB_FAIL(VLIB_ERR_FORK, nullptr);
    }

    if (!parsed.closeOnExec) {
        ClearCloseOnExec(callerEnd.get());
    }
    vela::UniqueFile owned = vela::TakeFdopen(callerEnd, parsed.read ? "r" : "w");
    if (!owned) {
        // With its end of the pipe closed the program ends; it is not left behind unreaped.
        callerEnd.reset();
        int status = 0;
        vela::proc::WaitChild(pid, &status);
        return VLIB_FAIL(VLIB_ERR_OPEN, nullptr);
    }
    FILE *stream = owned.release();
    entry->stream = stream;

    vela::proc::PopenLock();
    entry->next = vela::proc::gPopenTable;
    vela::proc::gPopenTable = entry.release();
    vela::proc::PopenUnlock();
    return stream;
}

}  // namespace

extern "C" FILE *VLIBCProcPopenArgv(const char *path, const char *mode, char *const argv[]) {
    return PopenArgv(path, mode, argv, -1);
}

FILE *vela::PopenReadingFrom(const char *path, const char *mode, char *const argv[], int input) {
    return PopenArgv(path, mode, argv, input < 0 ? -1 : input);
}

FILE *vela::PopenIn(int dirFd, const char *path, const char *mode, char *const argv[]) {
    return PopenArgv(path, mode, argv, -1, dirFd < 0 ? -1 : dirFd);
}
