// Preload shim for crash rehearsals: counts the child-process starts of the program it is loaded
// into (its fork() calls: the updater and its library start every child with fork, and programs
// with execv or, for shell lines, execl) and, at the start numbered $APPLIANCE_KILL_AT, kills
// that program with SIGKILL as soon as the child has started its program, so that the child
// carries on without its parent. Without $APPLIANCE_KILL_AT (or with 0) it only counts.
//
// Every start is appended to $APPLIANCE_START_LOG, one line in one write each:
//   "<n> fork <pid>"                the counted program started child n;
//   "<n> exec <program> <args...>"  child n starts its program; a child that forks before it
//                                   starts one (the decompression child, a detached start) hands
//                                   the naming on to its first child;
//   "<n> killed <pid>"              the counted program dies just after start n.
// At the kill start the program waits until the child has named its start (or ended, or closed
// every inherited descriptor, without naming it) and only then dies: the start it died at is
// named in the log before the kill, whatever the child does once its parent has gone. Only the
// process that loaded the shim from the environment counts: the variables are taken out of the
// environment at load, so the programs it starts do nothing, and its forked children only name
// their start.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ForkFn = pid_t (*)();
using ExecvFn = int (*)(const char *, char *const[]);

// How long the program waits at the kill start for its child to start a program. A child that
// takes longer names the start only after the kill, if at all.
constexpr int kNamingLimitMs = 60 * 1000;

pid_t gCounted = 0;  // the process whose starts are counted; 0 when the shim is idle
long gKillAt = 0;    // the start after which that process dies; 0 = never
long gStarts = 0;    // starts counted so far
long gOwnStart = 0;  // in a forked child: the number of the start it still has to name; 0 else
int gNamedFd = -1;   // in the child of the kill start: written to once the start is named
char gLog[4096] = {};

// The function that this shim stands in front of.
template <typename Fn>
Fn Next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Appends one line to the start log in a single write.
void Record(const std::string &line) {
    if (gLog[0] == '\0') {
        return;
    }
    const int fd = open(gLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// Whether this is the process whose starts are counted (not a forked child of it).
bool Counting() {
    return gCounted != 0 && getpid() == gCounted;
}

// In a child: this process no longer names a start (it has, or a child of its own will).
void DropNaming() {
    gOwnStart = 0;
    if (gNamedFd >= 0) {
        close(gNamedFd);
        gNamedFd = -1;
    }
}

// In a forked child of the counted process: names its start once, with the program it runs, and
// tells a waiting parent.
void NameOwnStart(const char *program, char *const argv[]) {
    if (gOwnStart == 0) {
        return;
    }
    std::string line = std::to_string(gOwnStart) + " exec " + program;
    for (size_t i = 1; argv != nullptr && argv[i] != nullptr; ++i) {
        line += std::string(" ") + argv[i];
    }
    Record(line);
    if (gNamedFd >= 0) {
        (void)!write(gNamedFd, "n", 1);
    }
    DropNaming();
}

// In the counted process at the kill start: waits until the child has named its start, or has
// closed the pipe `named` without naming it (it ended, closed every inherited descriptor, or
// started a program through a call this shim does not stand in front of); then records the kill
// and dies.
[[noreturn]] void DieOnceNamed(pid_t child, int named) {
    struct pollfd ready = {named, POLLIN, 0};
    while (named >= 0 && poll(&ready, 1, kNamingLimitMs) < 0 && errno == EINTR) {
    }
    Record(std::to_string(gStarts) + " killed " + std::to_string(child));
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

// Takes the settings out of the environment, so that only this process acts on them.
__attribute__((constructor)) void LoadSettings() {
    const char *log = getenv("APPLIANCE_START_LOG");
    if (log == nullptr) {
        return;
    }
    snprintf(gLog, sizeof(gLog), "%s", log);
    const char *killAt = getenv("APPLIANCE_KILL_AT");
    gKillAt = killAt != nullptr ? strtol(killAt, nullptr, 10) : 0;
    gCounted = getpid();
    unsetenv("APPLIANCE_START_LOG");
    unsetenv("APPLIANCE_KILL_AT");
}

// A fork of a child that has not named its start yet: its first child names it instead.
pid_t ForkInChild(ForkFn real) {
    const pid_t pid = real();
    if (pid > 0) {
        DropNaming();
    }
    return pid;
}

}  // namespace

extern "C" pid_t fork() {
    static const ForkFn real = Next<ForkFn>("fork");
    if (!Counting()) {
        return gOwnStart != 0 ? ForkInChild(real) : real();
    }
    const long start = ++gStarts;
    int named[2] = {-1, -1};
    if (start == gKillAt && pipe2(named, O_CLOEXEC) != 0) {
        named[0] = named[1] = -1;
    }
    const pid_t pid = real();
    if (pid == 0) {
        gCounted = 0;
        gOwnStart = start;
        gNamedFd = named[1];
        if (named[0] >= 0) {
            close(named[0]);
        }
        return 0;
    }
    if (named[1] >= 0) {
        close(named[1]);
    }
    if (pid > 0) {
        Record(std::to_string(start) + " fork " + std::to_string(pid));
        if (start == gKillAt) {
            DieOnceNamed(pid, named[0]);
        }
    }
    if (named[0] >= 0) {
        close(named[0]);
    }
    return pid;
}

extern "C" int execv(const char *path, char *const argv[]) {
    static const ExecvFn real = Next<ExecvFn>("execv");
    NameOwnStart(path, argv);
    return real(path, argv);
}

// execl, named here as well: the C library's execl reaches its own execve directly, never this
// shim's execv.
extern "C" int execl(const char *path, const char *arg, ...) {
    static const ExecvFn real = Next<ExecvFn>("execv");
    std::vector<char *> argv = {const_cast<char *>(arg)};
    va_list args;
    va_start(args, arg);
    while (argv.back() != nullptr) {
        argv.push_back(va_arg(args, char *));
    }
    va_end(args);
    NameOwnStart(path, argv.data());
    return real(path, argv.data());
}
