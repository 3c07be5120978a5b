// Preload shim for crash rehearsals: counts the child-process starts of the program it is loaded
// into (fork() and system(), the two ways the updater and its library start children) and, at the
// start numbered $APPLIANCE_KILL_AT, kills that program with SIGKILL just after the child has
// started, so that the child carries on without its parent. Without $APPLIANCE_KILL_AT (or with 0)
// it only counts.
//
// Every start is appended to $APPLIANCE_START_LOG as "<n> fork <pid>" or "<n> system <line>"; the
// child of a fork adds "<n> exec <program> <args...>" (or "<n> shell <line>") when it starts its
// program, so a counting run names every start. Just before it dies, a killed program adds
// "<n> killed <child pid>". Only the process that loaded the shim from the environment counts: the
// variables are taken out of the environment at load, so the programs it starts do nothing, and the
// forked children only name their start.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace {

using ForkFn = pid_t (*)();
using SystemFn = int (*)(const char *);
using ExecvFn = int (*)(const char *, char *const[]);
using ExecveFn = int (*)(const char *, char *const[], char *const[]);

pid_t gCounted = 0;  // the process whose starts are counted; 0 when the shim is idle
long gKillAt = 0;    // the start after which that process dies; 0 = never
long gStarts = 0;    // starts counted so far
long gOwnStart = 0;  // in a forked child: the number of the start that made it; 0 elsewhere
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

// In a forked child of the counted process: names the start once, with what the child runs.
void NameOwnStart(const char *how, const char *program, char *const argv[]) {
    if (gOwnStart == 0) {
        return;
    }
    std::string line = std::to_string(gOwnStart) + " " + how + " " + program;
    for (size_t i = 1; argv != nullptr && argv[i] != nullptr; ++i) {
        line += std::string(" ") + argv[i];
    }
    gOwnStart = 0;
    Record(line);
}

// Records the kill and kills this process, whose child `child` has just started.
[[noreturn]] void DieAfter(pid_t child) {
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

}  // namespace

extern "C" pid_t fork() {
    static const ForkFn real = Next<ForkFn>("fork");
    if (!Counting()) {
        return real();
    }
    const long start = ++gStarts;
    const pid_t pid = real();
    if (pid == 0) {
        gCounted = 0;
        gOwnStart = start;
        return 0;
    }
    if (pid > 0) {
        Record(std::to_string(start) + " fork " + std::to_string(pid));
        if (start == gKillAt) {
            DieAfter(pid);
        }
    }
    return pid;
}

extern "C" int system(const char *line) {
    static const SystemFn real = Next<SystemFn>("system");
    if (line != nullptr && gOwnStart != 0) {
        const char *argv[] = {"sh", "-c", line, nullptr};
        NameOwnStart("shell", "/bin/sh", const_cast<char *const *>(argv));
    }
    if (line == nullptr || !Counting()) {
        return real(line);
    }
    const long start = ++gStarts;
    Record(std::to_string(start) + " system " + line);
    if (start != gKillAt) {
        return real(line);
    }
    // The shell that system() would start, started the same way; then this process dies.
    const char *argv[] = {"sh", "-c", line, nullptr};
    pid_t child = -1;
    posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char *const *>(argv), environ);
    DieAfter(child);
}

extern "C" int execv(const char *path, char *const argv[]) {
    static const ExecvFn real = Next<ExecvFn>("execv");
    NameOwnStart("exec", path, argv);
    return real(path, argv);
}

extern "C" int execve(const char *path, char *const argv[], char *const envp[]) {
    static const ExecveFn real = Next<ExecveFn>("execve");
    NameOwnStart("exec", path, argv);
    return real(path, argv, envp);
}
