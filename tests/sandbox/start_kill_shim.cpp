// Preload shim for crash rehearsals: numbers the kill points of the program it is loaded into and,
// at the point numbered $APPLIANCE_KILL_AT, kills that program with SIGKILL. Without
// $APPLIANCE_KILL_AT (or with 0) it only numbers them.
//
// Kill points are, in the order the program reaches them:
// - its child-process starts (its fork() calls: the updater and its library start every child
//   with fork, and programs with execv or, for shell lines, execl); the program dies once the
//   child has started its program, so that the child carries on without its parent;
// - with $APPLIANCE_KILL_WATCH set (a ':'-separated list of paths), each change the program makes
//   itself, just after the call that made it succeeded: every mount and unmount; and under a
//   watched path, each file created or cut by an open (open, openat, creat, fopen, mkstemp; a
//   temporary name's six random characters shown as "XXXXXX"), the first write of each open file
//   (write, pwrite, writev, copy_file_range, sendfile, or a stdio stream's data reaching the file
//   at fflush or fclose), each fsync, fdatasync and syncfs, each rename, link, unlink, rmdir, mkdir
//   (mkdtemp) and truncate; and every sync();
// - with $APPLIANCE_KILL_PROGRESS naming the progress file, its creation and each write to it,
//   named with the line written ("P:40"). A write made while a child the program started has not
//   been waited for yet is no point: those are the once-a-second reports during the
//   decompression, whose number depends on time.
// A call made through the C library's own internals (fopen's open, fflush's write) is not seen
// by a preloaded library: the stdio calls are stood in front of for that.
//
// Every point is appended to $APPLIANCE_START_LOG, one line in one write each:
//   "<n> fork <pid>"                the counted program started child n;
//   "<n> exec <program> <args...>"  child n starts its program; a child that forks before it
//                                   starts one (the decompression child, a detached start) hands
//                                   the naming on to its first child;
//   "<n> <call> <what> #<k>"        change n: the call ("mount", "write", "rename", ...), what it
//                                   acted on (absolute paths as the program named them) and k, the
//                                   how-manyth time that same call on the same paths is made;
//   "<n> cut"                       the power was cut at point n (see below);
//   "<n> killed <pid>"              the counted program dies just after point n.
// At a kill start the program waits until the child has named its start (or ended, or closed
// every inherited descriptor, without naming it) and only then dies: the start it died at is
// named in the log before the kill, whatever the child does once its parent has gone.
//
// With $APPLIANCE_POWER_CUT naming the control file of the sandbox's power-cut file system, the
// program writes "cut" to it just before it dies: what the file system holds unsynced is lost,
// and it takes no more writes. A child started at that point never runs its program, and one
// still running is killed.
//
// Only the process that loaded the shim from the environment counts: the variables are taken out
// of the environment at load, so the programs it starts do nothing, and its forked children only
// name their start.
// The fortified forms of the C library's calls would stand in the way of this file's own.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "start_count.h"

namespace {

using ForkFn = pid_t (*)();
using ExecvFn = int (*)(const char *, char *const[]);

// How long the program waits at the kill start for its child to start a program. A child that
// takes longer names the start only after the kill, if at all.
constexpr int kNamingLimitMs = 60 * 1000;

constinit start_count::Counter gPoints;  // the process whose points are counted, and its log
long gKillAt = 0;                        // the point after which that process dies; 0 = never
long gOwnStart = 0;  // in a forked child: the number of the start it still has to name; 0 else
int gNamedFd = -1;   // in the child of the kill start: written to once the start is named
char gPowerCut[4096] = {};  // the power-cut control file; empty: no cut
bool gWatching = false;     // whether changes are points at all

// An open file under a watched path (or the progress file).
struct OpenFile {
    std::string path;
    bool written = false;
};

// What the counting process keeps track of. Made at load and never destroyed: the shim's calls may
// come before the library's own objects are made and after they are gone.
struct Tracking {
    std::vector<std::string> watched;   // paths under which changes are points
    std::string progress;               // the progress file; empty: none
    std::map<std::string, long> named;  // how often each change was made
    std::set<pid_t> children;           // started children not known to be waited for yet
    std::map<int, OpenFile> files;      // followed open files, by descriptor
    std::map<FILE *, int> streams;      // the stdio streams over followed files
    // Temporary names made with six random characters, by what they are shown as: the same name
    // with "XXXXXX" (so that the points of two runs are named alike).
    std::map<std::string, std::string> temporaryNames;
};
Tracking *gTracking = nullptr;

Tracking &T() {
    return *gTracking;
}

// The function that this shim stands in front of.
template <typename Fn>
Fn Next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The next definition of the calling function: `real` is looked up once per call site.
#define REAL(name) static const auto real = Next<decltype(&name)>(#name)

using start_count::WriteRaw;

// Appends one line to the point log in a single write.
void Record(const std::string &line) {
    gPoints.Record(line);
}

// Whether this is the process whose points are counted (not a forked child of it).
bool Counting() {
    return gPoints.Counting();
}

// Cuts the power of the sandbox's power-cut file system, when one is named.
void CutPower(long point) {
    if (gPowerCut[0] == '\0') {
        return;
    }
    WriteRaw(gPowerCut, "cut\n", O_WRONLY);
    Record(std::to_string(point) + " cut");
}

// Dies just after point `point`; `process` is the one named in the log (the child of a start, else
// the program itself). At a power cut that child dies with it, as the machine stops: left running,
// it would go on changing what outlives the cut in the sandbox (the update directory in /tmp).
[[noreturn]] void Die(long point, pid_t process) {
    CutPower(point);
    if (gPowerCut[0] != '\0' && process != getpid()) {
        kill(process, SIGKILL);
    }
    Record(std::to_string(point) + " killed " + std::to_string(process));
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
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
        if (gPowerCut[0] != '\0') {
            _exit(127);  // the machine stops at the cut: the program never runs
        }
    }
    DropNaming();
}

// In the counted process at the kill start: waits until the child has named its start, or has
// closed the pipe `named` without naming it (it ended, closed every inherited descriptor, or
// started a program through a call this shim does not stand in front of); then dies.
[[noreturn]] void DieOnceNamed(pid_t child, int named) {
    struct pollfd ready = {named, POLLIN, 0};
    while (named >= 0 && poll(&ready, 1, kNamingLimitMs) < 0 && errno == EINTR) {
    }
    Die(gPoints.Count(), child);
}

// ---- Paths --------------------------------------------------------------------------------------

// What descriptor `fd` refers to, as the kernel names it; empty when it cannot tell.
std::string FdPath(int fd) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// `path` with "." and ".." components and repeated slashes taken out, as written.
std::string Tidy(const std::string &path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string tidy;
    for (const std::string &part : parts) {
        tidy += "/" + part;
    }
    return tidy.empty() ? "/" : tidy;
}

// `path` made absolute against the directory `dirFd` (AT_FDCWD: the working directory). A path
// through a descriptor held open ("/proc/self/fd/N/...") is named by what it holds.
std::string Absolute(int dirFd, const char *path) {
    if (path == nullptr) {
        return "";
    }
    std::string name = path;
    constexpr char kHeld[] = "/proc/self/fd/";
    if (name.rfind(kHeld, 0) == 0) {
        const size_t digits = sizeof(kHeld) - 1;
        const size_t end = std::min(name.find('/', digits), name.size());
        const std::string held = FdPath(atoi(name.substr(digits, end - digits).c_str()));
        return held.empty() ? Tidy(name) : Tidy(held + name.substr(end));
    }
    if (name[0] == '/') {
        return Tidy(name);
    }
    std::string base;
    if (dirFd == AT_FDCWD) {
        char cwd[4096];
        base = getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
    } else {
        base = FdPath(dirFd);
    }
    return Tidy(base + "/" + name);
}

bool Under(const std::string &path, const std::string &top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           (top.back() == '/' || path[top.size()] == '/'));
}

// Whether a change of `path` is a kill point.
bool Watched(const std::string &path) {
    if (!T().progress.empty() && path == T().progress) {
        return true;
    }
    for (const std::string &top : T().watched) {
        if (Under(path, top)) {
            return true;
        }
    }
    return false;
}

// Whether `path` ends with a random suffix of a temporary name: '.' and six letters or digits.
bool RandomSuffix(const std::string &path) {
    constexpr size_t kLength = 6;
    if (path.size() < kLength + 2 || path[path.size() - kLength - 1] != '.') {
        return false;
    }
    return std::all_of(path.end() - kLength, path.end(), [](char c) { return isalnum(c) != 0; });
}

// Remembers that `path` was made as a temporary name; true when it has a random suffix.
void NoteTemporary(const std::string &path) {
    if (RandomSuffix(path)) {
        T().temporaryNames[path] = path.substr(0, path.size() - 6) + "XXXXXX";
    }
}

// `path` as the log shows it: a temporary name (or a path under one) with "XXXXXX".
std::string Shown(const std::string &path) {
    for (const auto &[real, shown] : T().temporaryNames) {
        if (Under(path, real)) {
            return shown + path.substr(real.size());
        }
    }
    return path;
}

// ---- Points -------------------------------------------------------------------------------------

// Change point: numbered, logged by name, and the kill when it is the chosen one.
void Point(const std::string &name) {
    const long number = gPoints.Next();
    const long seen = ++T().named[name];
    Record(std::to_string(number) + " " + name + " #" + std::to_string(seen));
    if (number == gKillAt) {
        Die(number, getpid());
    }
}

// Whether a child the program started may still be running: one it has not waited for yet.
bool ChildUnwaited() {
    for (auto child = T().children.begin(); child != T().children.end();) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(*child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return true;
        }
        child = T().children.erase(child);
    }
    return false;
}

// The progress line now at the start of the progress file `fd` ("P:40").
std::string ProgressLine(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    std::string line(text, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    return line.substr(0, second);
}

// After a successful open of `path` as `fd` with `flags`: a watched file opened for writing is
// followed, and its creation or cutting is a point. `existed` tells whether it was there before.
void Opened(int fd, const std::string &path, int flags, bool existed) {
    if (fd < 0 || (flags & O_ACCMODE) == O_RDONLY || !Watched(path)) {
        return;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        NoteTemporary(path);
    }
    T().files[fd] = OpenFile{Shown(path), false};
    if ((flags & O_TRUNC) != 0 || ((flags & O_CREAT) != 0 && !existed)) {
        Point("open " + Shown(path));
    }
}

// After data reached the open file `fd`: its first write is a point.
void Wrote(int fd) {
    const auto file = T().files.find(fd);
    if (file == T().files.end() || file->second.written) {
        return;
    }
    file->second.written = true;
    if (file->second.path == T().progress) {
        file->second.written = false;  // the progress file: every line is a point of its own
        if (!ChildUnwaited()) {
            Point("write " + file->second.path + " " + ProgressLine(fd));
        }
        return;
    }
    Point("write " + file->second.path);
}

// After a sync call on `fd` succeeded.
void Synced(const char *call, int fd) {
    const auto file = T().files.find(fd);
    const std::string path = file != T().files.end() ? file->second.path : Shown(FdPath(fd));
    if (Watched(path)) {
        Point(std::string(call) + " " + path);
    }
}

// After a call on `path` succeeded.
void Changed(const char *call, const std::string &path) {
    if (Watched(path)) {
        Point(std::string(call) + " " + Shown(path));
    }
}

bool Exists(int dirFd, const char *path) {
    struct stat st {};
    return fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The open calls: the real one, then the bookkeeping. `mode` is read only when the flags carry one.
template <typename Call>
int OpenAt(int dirFd, const char *path, int flags, Call call) {
    if (!Counting() || (flags & O_ACCMODE) == O_RDONLY) {
        return call();
    }
    const std::string name = Absolute(dirFd, path);
    if (!Watched(name)) {
        return call();
    }
    const bool existed = Exists(dirFd, path);
    const int fd = call();
    const int error = errno;
    Opened(fd, name, flags, existed);
    errno = error;
    return fd;
}

mode_t ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

// The open flags of an fopen mode.
int StreamFlags(const char *mode) {
    const bool plus = mode != nullptr && strchr(mode, '+') != nullptr;
    switch (mode != nullptr ? mode[0] : 'r') {
        case 'w':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return plus ? O_RDWR : O_RDONLY;
    }
}

// A stream over a followed file is followed as well.
FILE *FollowStream(FILE *stream) {
    if (stream != nullptr && T().files.count(fileno(stream)) != 0) {
        T().streams[stream] = fileno(stream);
    }
    return stream;
}

template <typename Call>
FILE *OpenStream(const char *path, const char *mode, Call call) {
    const int flags = StreamFlags(mode);
    FILE *stream = nullptr;
    OpenAt(AT_FDCWD, path, flags, [&] {
        stream = call();
        return stream != nullptr ? fileno(stream) : -1;
    });
    return FollowStream(stream);
}

// A stream's buffered data is about to be written: its descriptor, when that is followed and the
// stream holds data; -1 else.
int PendingWrite(FILE *stream) {
    if (stream == nullptr || __fpending(stream) == 0) {
        return -1;
    }
    const int fd = fileno(stream);
    return T().files.count(fd) != 0 ? fd : -1;
}

// The result of a write-like call: data reached `fd` when it returned more than 0.
template <typename T>
T AfterWrite(int fd, T result) {
    if (result > 0 && Counting()) {
        const int error = errno;
        Wrote(fd);
        errno = error;
    }
    return result;
}

template <typename T>
T AfterChange(const char *call, const std::string &path, T result) {
    if (result == 0) {
        const int error = errno;
        Changed(call, path);
        errno = error;
    }
    return result;
}

// A mount target held open ("/proc/self/fd/N") is named by what it holds.
std::string MountName(const char *path) {
    return path == nullptr ? "-" : Absolute(AT_FDCWD, path);
}

// Takes the settings out of the environment, so that only this process acts on them.
__attribute__((constructor)) void LoadSettings() {
    const char *log = getenv("APPLIANCE_START_LOG");
    if (log == nullptr) {
        return;
    }
    const char *killAt = getenv("APPLIANCE_KILL_AT");
    gKillAt = killAt != nullptr ? strtol(killAt, nullptr, 10) : 0;
    gTracking = new Tracking;
    const char *watch = getenv("APPLIANCE_KILL_WATCH");
    gWatching = watch != nullptr;
    for (std::string rest = watch != nullptr ? watch : ""; !rest.empty();) {
        const size_t colon = std::min(rest.find(':'), rest.size());
        if (colon > 0) {
            T().watched.push_back(Tidy(rest.substr(0, colon)));
        }
        rest.erase(0, colon + 1);
    }
    const char *progress = getenv("APPLIANCE_KILL_PROGRESS");
    T().progress = progress != nullptr && progress[0] != '\0' ? Tidy(progress) : "";
    const char *powerCut = getenv("APPLIANCE_POWER_CUT");
    snprintf(gPowerCut, sizeof(gPowerCut), "%s", powerCut != nullptr ? powerCut : "");
    gPoints.Begin(log, {"APPLIANCE_START_LOG", "APPLIANCE_KILL_AT", "APPLIANCE_KILL_WATCH",
                        "APPLIANCE_KILL_PROGRESS", "APPLIANCE_POWER_CUT"});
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

// ---- Child starts -------------------------------------------------------------------------------

extern "C" pid_t fork() {
    static const ForkFn real = Next<ForkFn>("fork");
    if (!Counting()) {
        return gOwnStart != 0 ? ForkInChild(real) : real();
    }
    const long start = gPoints.Next();
    int named[2] = {-1, -1};
    if (start == gKillAt && pipe2(named, O_CLOEXEC) != 0) {
        named[0] = named[1] = -1;
    }
    const pid_t pid = real();
    if (pid == 0) {
        gPoints.Leave();
        gOwnStart = start;
        gNamedFd = named[1];
        T().files.clear();
        T().streams.clear();
        T().children.clear();
        if (named[0] >= 0) {
            close(named[0]);
        }
        return 0;
    }
    if (named[1] >= 0) {
        close(named[1]);
    }
    if (pid > 0) {
        T().children.insert(pid);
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

// ---- Opening and closing ------------------------------------------------------------------------

extern "C" int open(const char *path, int flags, ...) {
    REAL(open);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

extern "C" int open64(const char *path, int flags, ...) {
    REAL(open64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

extern "C" int openat(int dirFd, const char *path, int flags, ...) {
    REAL(openat);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenAt(dirFd, path, flags, [&] { return real(dirFd, path, flags, mode); });
}

extern "C" int openat64(int dirFd, const char *path, int flags, ...) {
    REAL(openat64);
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenAt(dirFd, path, flags, [&] { return real(dirFd, path, flags, mode); });
}

// The checked forms that fortified builds call for opens without a mode argument.
extern "C" int __open_2(const char *path, int flags) {
    static const auto real = Next<int (*)(const char *, int)>("__open_2");
    return OpenAt(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

extern "C" int __open64_2(const char *path, int flags) {
    static const auto real = Next<int (*)(const char *, int)>("__open64_2");
    return OpenAt(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

extern "C" int __openat_2(int dirFd, const char *path, int flags) {
    static const auto real = Next<int (*)(int, const char *, int)>("__openat_2");
    return OpenAt(dirFd, path, flags, [&] { return real(dirFd, path, flags); });
}

extern "C" int __openat64_2(int dirFd, const char *path, int flags) {
    static const auto real = Next<int (*)(int, const char *, int)>("__openat64_2");
    return OpenAt(dirFd, path, flags, [&] { return real(dirFd, path, flags); });
}

extern "C" int creat(const char *path, mode_t mode) {
    REAL(creat);
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, [&] { return real(path, mode); });
}

extern "C" int creat64(const char *path, mode_t mode) {
    REAL(creat64);
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, [&] { return real(path, mode); });
}

extern "C" FILE *fopen(const char *path, const char *mode) {
    REAL(fopen);
    if (!Counting()) {
        return real(path, mode);
    }
    return OpenStream(path, mode, [&] { return real(path, mode); });
}

extern "C" FILE *fopen64(const char *path, const char *mode) {
    REAL(fopen64);
    if (!Counting()) {
        return real(path, mode);
    }
    return OpenStream(path, mode, [&] { return real(path, mode); });
}

extern "C" FILE *fdopen(int fd, const char *mode) {
    REAL(fdopen);
    FILE *stream = real(fd, mode);
    return Counting() ? FollowStream(stream) : stream;
}

// Temporary files and directories made with a random name: the C library makes them through its
// own open and mkdir, which are not seen here.
template <typename Call>
int MakeTemporaryFile(char *pattern, int flags, Call call) {
    if (!Counting()) {
        return call();
    }
    const int fd = call();
    if (fd >= 0) {
        const int error = errno;
        Opened(fd, Absolute(AT_FDCWD, pattern), O_RDWR | O_CREAT | O_EXCL | flags, false);
        errno = error;
    }
    return fd;
}

extern "C" int mkstemp(char *pattern) {
    REAL(mkstemp);
    return MakeTemporaryFile(pattern, 0, [&] { return real(pattern); });
}

extern "C" int mkostemp(char *pattern, int flags) {
    REAL(mkostemp);
    return MakeTemporaryFile(pattern, flags, [&] { return real(pattern, flags); });
}

extern "C" char *mkdtemp(char *pattern) {
    REAL(mkdtemp);
    char *made = real(pattern);
    if (made != nullptr && Counting()) {
        const int error = errno;
        const std::string path = Absolute(AT_FDCWD, made);
        NoteTemporary(path);
        Changed("mkdir", path);
        errno = error;
    }
    return made;
}

extern "C" int close(int fd) {
    REAL(close);
    if (Counting()) {
        T().files.erase(fd);
    }
    return real(fd);
}

// ---- Writing ------------------------------------------------------------------------------------

extern "C" ssize_t write(int fd, const void *data, size_t size) {
    REAL(write);
    return AfterWrite(fd, real(fd, data, size));
}

extern "C" ssize_t pwrite(int fd, const void *data, size_t size, off_t offset) {
    REAL(pwrite);
    return AfterWrite(fd, real(fd, data, size, offset));
}

extern "C" ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset) {
    REAL(pwrite64);
    return AfterWrite(fd, real(fd, data, size, offset));
}

extern "C" ssize_t writev(int fd, const struct iovec *parts, int count) {
    REAL(writev);
    return AfterWrite(fd, real(fd, parts, count));
}

extern "C" ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset,
                                   size_t size, unsigned int flags) {
    REAL(copy_file_range);
    return AfterWrite(out, real(in, inOffset, out, outOffset, size, flags));
}

extern "C" ssize_t sendfile(int out, int in, off_t *offset, size_t size) {
    REAL(sendfile);
    return AfterWrite(out, real(out, in, offset, size));
}

extern "C" ssize_t sendfile64(int out, int in, off64_t *offset, size_t size) {
    REAL(sendfile64);
    return AfterWrite(out, real(out, in, offset, size));
}

// A stream's data reaches its file when it is flushed: fflush of one stream, of all of them
// (nullptr), or fclose.
extern "C" int fflush(FILE *stream) {
    REAL(fflush);
    if (!Counting()) {
        return real(stream);
    }
    std::vector<int> pending;
    if (stream != nullptr) {
        pending.push_back(PendingWrite(stream));
    } else {
        for (const auto &[followed, fd] : T().streams) {
            pending.push_back(PendingWrite(followed));
        }
    }
    const int result = real(stream);
    const int error = errno;
    for (int fd : pending) {
        if (fd >= 0 && result == 0) {
            Wrote(fd);
        }
    }
    errno = error;
    return result;
}

extern "C" int fclose(FILE *stream) {
    REAL(fclose);
    if (!Counting() || stream == nullptr) {
        return real(stream);
    }
    const int pending = PendingWrite(stream);
    const int fd = fileno(stream);
    const int result = real(stream);
    const int error = errno;
    if (pending >= 0 && result == 0) {
        Wrote(pending);
    }
    T().files.erase(fd);
    T().streams.erase(stream);
    errno = error;
    return result;
}

// ---- Syncing ------------------------------------------------------------------------------------

extern "C" int fsync(int fd) {
    REAL(fsync);
    const int result = real(fd);
    if (result == 0 && Counting()) {
        const int error = errno;
        Synced("fsync", fd);
        errno = error;
    }
    return result;
}

extern "C" int fdatasync(int fd) {
    REAL(fdatasync);
    const int result = real(fd);
    if (result == 0 && Counting()) {
        const int error = errno;
        Synced("fdatasync", fd);
        errno = error;
    }
    return result;
}

extern "C" int syncfs(int fd) {
    REAL(syncfs);
    const int result = real(fd);
    if (result == 0 && Counting()) {
        const int error = errno;
        Synced("syncfs", fd);
        errno = error;
    }
    return result;
}

extern "C" void sync() {
    REAL(sync);
    real();
    if (Counting() && gWatching) {
        Point("sync");
    }
}

// ---- Names --------------------------------------------------------------------------------------

extern "C" int rename(const char *from, const char *to) {
    REAL(rename);
    if (!Counting()) {
        return real(from, to);
    }
    const std::string a = Absolute(AT_FDCWD, from);
    const std::string b = Absolute(AT_FDCWD, to);
    const int result = real(from, to);
    if (result == 0 && (Watched(a) || Watched(b))) {
        const int error = errno;
        Point("rename " + Shown(a) + " " + Shown(b));
        errno = error;
    }
    return result;
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to) {
    REAL(renameat);
    if (!Counting()) {
        return real(fromDir, from, toDir, to);
    }
    const std::string a = Absolute(fromDir, from);
    const std::string b = Absolute(toDir, to);
    const int result = real(fromDir, from, toDir, to);
    if (result == 0 && (Watched(a) || Watched(b))) {
        const int error = errno;
        Point("rename " + Shown(a) + " " + Shown(b));
        errno = error;
    }
    return result;
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to,
                         unsigned int flags) {
    REAL(renameat2);
    if (!Counting()) {
        return real(fromDir, from, toDir, to, flags);
    }
    const std::string a = Absolute(fromDir, from);
    const std::string b = Absolute(toDir, to);
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0 && (Watched(a) || Watched(b))) {
        const int error = errno;
        Point("rename " + Shown(a) + " " + Shown(b));
        errno = error;
    }
    return result;
}

extern "C" int link(const char *from, const char *to) {
    REAL(link);
    if (!Counting()) {
        return real(from, to);
    }
    const std::string a = Absolute(AT_FDCWD, from);
    const std::string b = Absolute(AT_FDCWD, to);
    const int result = real(from, to);
    if (result == 0 && Watched(b)) {
        const int error = errno;
        Point("link " + Shown(a) + " " + Shown(b));
        errno = error;
    }
    return result;
}

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
    REAL(linkat);
    if (!Counting()) {
        return real(fromDir, from, toDir, to, flags);
    }
    // An unnamed file (O_TMPFILE) linked in by its descriptor is named by the descriptor.
    const std::string a =
        (flags & AT_EMPTY_PATH) != 0 ? Shown(FdPath(fromDir)) : Shown(Absolute(fromDir, from));
    const std::string b = Absolute(toDir, to);
    const int result = real(fromDir, from, toDir, to, flags);
    if (result == 0 && Watched(b)) {
        const int error = errno;
        Point("link " + a + " " + Shown(b));
        errno = error;
    }
    return result;
}

extern "C" int unlink(const char *path) {
    REAL(unlink);
    if (!Counting()) {
        return real(path);
    }
    return AfterChange("unlink", Absolute(AT_FDCWD, path), real(path));
}

extern "C" int unlinkat(int dirFd, const char *path, int flags) {
    REAL(unlinkat);
    if (!Counting()) {
        return real(dirFd, path, flags);
    }
    return AfterChange((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", Absolute(dirFd, path),
                       real(dirFd, path, flags));
}

extern "C" int rmdir(const char *path) {
    REAL(rmdir);
    if (!Counting()) {
        return real(path);
    }
    return AfterChange("rmdir", Absolute(AT_FDCWD, path), real(path));
}

extern "C" int mkdir(const char *path, mode_t mode) {
    REAL(mkdir);
    if (!Counting()) {
        return real(path, mode);
    }
    return AfterChange("mkdir", Absolute(AT_FDCWD, path), real(path, mode));
}

extern "C" int mkdirat(int dirFd, const char *path, mode_t mode) {
    REAL(mkdirat);
    if (!Counting()) {
        return real(dirFd, path, mode);
    }
    return AfterChange("mkdir", Absolute(dirFd, path), real(dirFd, path, mode));
}

extern "C" int truncate(const char *path, off_t length) {
    REAL(truncate);
    if (!Counting()) {
        return real(path, length);
    }
    return AfterChange("truncate", Absolute(AT_FDCWD, path), real(path, length));
}

extern "C" int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    const int result = real(fd, length);
    if (result == 0 && Counting()) {
        const int error = errno;
        Synced("truncate", fd);
        errno = error;
    }
    return result;
}

// ---- Mounts -------------------------------------------------------------------------------------

extern "C" int mount(const char *source, const char *target, const char *type, unsigned long flags,
                     const void *data) {
    REAL(mount);
    if (!Counting() || !gWatching) {
        return real(source, target, type, flags, data);
    }
    const std::string name = MountName(target);
    const int result = real(source, target, type, flags, data);
    if (result == 0) {
        const int error = errno;
        Point(std::string("mount ") + (source != nullptr ? source : "-") + " " + name);
        errno = error;
    }
    return result;
}

extern "C" int umount(const char *target) {
    REAL(umount);
    if (!Counting() || !gWatching) {
        return real(target);
    }
    const std::string name = MountName(target);
    const int result = real(target);
    if (result == 0) {
        const int error = errno;
        Point("umount " + name);
        errno = error;
    }
    return result;
}

extern "C" int umount2(const char *target, int flags) {
    REAL(umount2);
    if (!Counting() || !gWatching) {
        return real(target, flags);
    }
    const std::string name = MountName(target);
    const int result = real(target, flags);
    if (result == 0) {
        const int error = errno;
        Point("umount " + name);
        errno = error;
    }
    return result;
}
