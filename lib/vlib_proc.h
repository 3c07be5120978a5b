// Process execution: a fork with child set-up flags, run-and-wait by absolute path, pipes to and
// from programs, interrupt-safe stream reads and descriptor writes, pid files, and the updater's
// shell-command runner. Programs are started with execv only: no PATH search, argv[0] is the path.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "vlib_scoped.h"

extern "C" {

// Child set-up flags of VLIBCProcFork, applied in the child in this order: NICE0, PATH_ONLY,
// UNLOCK, CLOSE_FDS (locks), DEVNULL, CLOSE_FDS (descriptors), DETACH, SETSID, CHDIR_ROOT.
enum {
    VLIB_FORK_DEVNULL = 0x01,     // standard input, output and error on "/dev/null"
    VLIB_FORK_UNLOCK = 0x02,      // close every lock file of the named-lock table
    VLIB_FORK_CLOSE_FDS = 0x04,   // as UNLOCK, then close every descriptor from 3 up
    VLIB_FORK_PATH_ONLY = 0x08,   // empty environment except PATH
    VLIB_FORK_CHDIR_ROOT = 0x10,  // working directory "/"
    VLIB_FORK_SETSID = 0x20,      // new session and process group
    VLIB_FORK_DETACH = 0x40,      // double fork: the grandchild carries on, orphaned
    VLIB_FORK_NICE0 = 0x80,       // scheduling priority 0
    VLIB_EXEC_AS_OWNER = 0x100,   // VLIBCProcExecl only: run as the owner of the program file
    // The clean child set-up of VLIBCProcExeclClean.
    VLIB_FORK_CLEAN = VLIB_FORK_DEVNULL | VLIB_FORK_UNLOCK | VLIB_FORK_PATH_ONLY |
                      VLIB_FORK_CHDIR_ROOT | VLIB_FORK_SETSID | VLIB_FORK_NICE0,
};

// Flushes every output stream and forks, applying `flags` in the child. Returns the child's pid
// in the parent (with VLIB_FORK_DETACH: 1 once the intermediate child reported success, -1
// otherwise), 0 in the (grand)child, -1 when fork fails (0x9700).
pid_t VLIBCProcFork(int flags);

// Runs the program at `path` with the null-ended string arguments (argv[0] is `path`) in a child
// set up by `flags` and waits for it. Returns its exit code (255 when it could not be started),
// or -1 (0x2A00) when it did not run to its end (fork or wait failed, or it died by a signal).
// A SIGCHLD disposition that would reap children on its own is lifted for the call. With
// VLIB_FORK_DETACH nothing is waited for: 0 once the detached child started, else -1 (0x2A00).
int VLIBCProcExecl(const char *path, int flags, ...) __attribute__((sentinel));

// VLIBCProcExecl with VLIB_FORK_CLEAN and up to four arguments (the list ends at the first null).
int VLIBCProcExeclClean(const char *path, const char *arg1 = nullptr, const char *arg2 = nullptr,
                        const char *arg3 = nullptr, const char *arg4 = nullptr);

// Runs `path` with the null-ended `argv` and standard streams on "/dev/null". With `wait`: the
// exit code, or -1 (wait failed, or ended by a signal, including an abort when execv failed).
// Without: the program runs detached; 0 when it was started, -1 otherwise.
int VLIBCProcExecv(const char *path, char *const argv[], int wait);

// fork with the child's standard input, output and error on "/dev/null": the pid in the parent,
// 0 in the child, -1 (logged, no error code) when fork fails.
pid_t VLIBCProcForkCloseIo(void);

// Starts the program at `path` with a pipe to or from it. Mode letters (any order, exactly one of
// r and w): r read its standard output, w write its standard input, e keep the caller's end
// close-on-exec, E (read) read its standard error instead, B (read) read both, p run as the owner
// of the program file. The program's other standard streams are on "/dev/null"; a program that
// cannot be started exits with 127. Returns the stream, to be closed with VLIBCProcPclose, or
// null (0x0D00 bad argument or mode, 0x8100 pipe, 0x0200 memory, 0x9700 fork, 0x0900 stream).
FILE *VLIBCProcPopenArgv(const char *path, const char *mode, char *const argv[]);
// VLIBCProcPopenArgv with the argument list {path, null-ended string arguments...}.
FILE *VLIBCProcPopen(const char *path, const char *mode, ...) __attribute__((sentinel));

// Closes a stream of VLIBCProcPopen and waits for its program. Returns the raw wait status (exit
// code x 256 for a normal exit), 0 when the program could no longer be waited for, -1 on a null
// stream (0x0D00), a stream not opened by VLIBCProcPopen (left open, 0xE300) or a failed wait
// (0xE300).
int VLIBCProcPclose(FILE *stream);

// fgets retried (three calls at most) while interrupted by a signal; errno is left as it was.
// Null on a null buffer or stream or a size <= 0 (0x0D00).
char *VLIBCProcFgets(char *buf, int size, FILE *stream);
// One write retried (three calls at most) while interrupted by a signal; errno is left as it
// was. A short write is returned as it is. -1 on a null buffer, length 0 or fd < 0 (0x0D00).
ssize_t VLIBCProcWrite(int fd, const void *buf, size_t len);

// 1 when process `pid` (> 0) exists, even if it may not be signalled by us; else 0.
int VLIBCProcAlive(pid_t pid);
// The process id written in the file ("%u\n"): 0 when it holds no number, -1 for a null path
// (0x0D00) or a file that does not open (0x0900).
int VLIBCProcPidFileRead(const char *path);
// Sends `sig` to the process of the pid file: 0 when sent; -1 on a null path or negative signal
// (0x0D00), no valid pid in the file (0x0900), or kill failing (0x8100).
int VLIBCProcSignalByPidFile(const char *path, int sig);
// 1 when the process of the pid file exists and may be signalled, else 0.
int VLIBCProcAliveByPidFile(const char *path);

// Runs the shell command line `cmd` (vela::RunShellLine). 0 when the command ran and exited with
// 0; -1 (logged) when it could not run, exited with another code or was ended by a signal.
int UPDTExecute(const char *cmd);

}  // extern "C"

namespace vela {

// VLIBCProcPopenArgv in a read mode, with the program reading `input`, an open descriptor of the
// caller's (left open for the caller), as its standard input instead of "/dev/null". A negative
// `input` reads "/dev/null" as VLIBCProcPopenArgv does; a write mode with an `input` is a bad
// argument (0x0D00).
FILE *PopenReadingFrom(const char *path, const char *mode, char *const argv[], int input);

// VLIBCProcPopenArgv with the program started in the directory held open as `dirFd` (the caller's
// own working directory is neither used nor changed); a negative `dirFd` starts it in the caller's
// working directory. A directory that cannot be entered ends the program with status 127.
FILE *PopenIn(int dirFd, const char *path, const char *mode, char *const argv[]);

// Owns a stream of VLIBCProcPopen: closed, and its program waited for, with VLIBCProcPclose.
struct PopenTraits {
    static FILE *InvalidValue() { return nullptr; }
    static void Free(FILE *stream) { VLIBCProcPclose(stream); }
};
using UniquePopen = Scoped<PopenTraits>;

// Owns a child process (fork, VLIBCProcFork, VLIBCProcForkCloseIo): unless it was waited for with
// WaitUniqueChild or released, the owner kills it (SIGKILL) and reaps it when it ends, so no path
// leaves a zombie or a runaway child. A pid of 0 or below is held as nothing.
struct ChildTraits {
    static pid_t InvalidValue() { return -1; }
    static void Free(pid_t pid);
};
using UniqueChild = Scoped<ChildTraits>;
// Waits for the held child (retried while interrupted) and lets it go: waitpid's result, its wait
// status in *status. -1 (errno ECHILD) when nothing is held.
pid_t WaitUniqueChild(UniqueChild &child, int *status);

// Called once at the start of a program, before it starts any child. A program can be handed a
// SIGCHLD disposition that has the kernel reap its children on its own (SIGCHLD ignored by a
// daemon, or by a shell after "trap '' CHLD", stays ignored across exec); then no wait of the
// program would see a child's status. This lifts it for the rest of the program, so that every
// wait sees its child's real status, while every program started through this library still
// starts with the disposition handed down.
void MakeChildrenWaitable();

// What became of one shell line. A line whose shell could not be started at all (no child:
// fork failed) or not be waited for did not run: system() gives -1 for it.
struct ShellStatus {
    bool ran = false;     // a child was started for /bin/sh and waited for
    bool exited = false;  // it ran to its end, and `code` is its exit code
    int code = -1;        // exit code; 128 + n when ended by signal n (as a shell reports it);
                          // -1 when it did not run
    int raw = -1;         // the wait status as system() gives it; -1 when it did not run
};
// Runs `line` through "/bin/sh -c" as system() does (the caller ignores SIGINT and SIGQUIT and
// blocks SIGCHLD while it waits) and decodes its wait status; the shell starts with the SIGCHLD
// disposition handed down (MakeChildrenWaitable). Every shell line of the library and the updater
// runs through this.
ShellStatus RunShellLine(const char *line);

// `text` as one /bin/sh word that the shell takes literally (single quotes, each ' as '\'').
// Every path or other outside text put into a shell command line goes through this.
std::string ShellQuote(std::string_view text);

}  // namespace vela
