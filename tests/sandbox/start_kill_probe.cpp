// Test helper: starts children and changes files the ways the updater does, one step per argument,
// in order, and waits for each start; the start-kill shim's test runs it with the shim preloaded,
// which only a new program can have. Exits 0 when every step worked.
//
// Usage: start_kill_probe STEP...
//   shell:LINE             a shell line (vela::RunShellLine: fork, then execl of /bin/sh)
//   program:PATH           a program (VLIBCProcExecl: fork, then execv)
//   ends-with-parent:LINE  a child that ends when its parent dies and, after a moment of set-up,
//                          runs LINE as a shell line of its own (the decompression child's way)
//   write:PATH             PATH created and written in two writes ("ab", "cd"), synced, closed
//   stream:PATH            PATH written through stdio (fopen "w", fputs, fflush, fclose)
//   replace:PATH           PATH replaced as the library replaces files: a temporary file beside
//                          it with a random name, written, synced, renamed onto it
//   progress:PATH:LINE     LINE written over the start of PATH as the progress file is written
//                          (opened read-write, created when missing, through a stdio stream)
//   progress-beside-child:PATH:LINE  the same while a child it started still runs
//   unlink:PATH, mkdir:PATH, rmdir:PATH, rename:FROM:TO  those calls
//   mount:DIR              a tmpfs mounted at DIR and unmounted again
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlib_proc.h"

namespace {

// How long the child of an "ends-with-parent" start sets itself up before its shell line.
constexpr useconds_t kSetUpMicroseconds = 50 * 1000;

// Runs `line` in a child that is killed when this process dies; true when the child exited 0.
bool RunEndingWithParent(const char *line) {
    const pid_t parent = getpid();
    const pid_t pid = VLIBCProcForkCloseIo();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        usleep(kSetUpMicroseconds);
        _exit(vela::RunShellLine(line).code);
    }
    vela::UniqueChild child(pid);
    int status = 0;
    return vela::WaitUniqueChild(child, &status) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool WriteAll(int fd, const char *text) {
    return write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
}

bool WriteInTwo(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool done = fd >= 0 && WriteAll(fd, "ab") && WriteAll(fd, "cd") && fsync(fd) == 0;
    return fd >= 0 && close(fd) == 0 && done;
}

bool WriteStream(const std::string &path) {
    FILE *stream = fopen(path.c_str(), "we");
    const bool done = stream != nullptr && fputs("stream", stream) != EOF && fflush(stream) == 0;
    return stream != nullptr && fclose(stream) == 0 && done;
}

bool Replace(const std::string &path) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    const bool done = fd >= 0 && WriteAll(fd, "new") && fsync(fd) == 0;
    return fd >= 0 && close(fd) == 0 && done && rename(temporary.c_str(), path.c_str()) == 0;
}

// "PATH:LINE" written as the progress file is.
bool WriteProgress(const std::string &what) {
    const size_t colon = what.find(':');
    const std::string path = what.substr(0, colon);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    FILE *stream = fd >= 0 ? fdopen(fd, "r+") : nullptr;
    const bool done = stream != nullptr && fputs(what.substr(colon + 1).c_str(), stream) != EOF &&
                      fflush(stream) == 0;
    return stream != nullptr && fclose(stream) == 0 && done;
}

bool WriteProgressBesideChild(const std::string &what) {
    const pid_t child = fork();
    if (child == 0) {
        usleep(kSetUpMicroseconds);
        _exit(0);
    }
    const bool written = child > 0 && WriteProgress(what);
    int status = 0;
    return waitpid(child, &status, 0) == child && written;
}

bool MountAndUnmount(const std::string &dir) {
    return mount("probe", dir.c_str(), "tmpfs", 0, nullptr) == 0 && umount2(dir.c_str(), 0) == 0;
}

// Makes the change `kind` names on `what`; false when the kind is none of them.
bool Change(const std::string &kind, const std::string &what, bool *done) {
    const size_t colon = what.find(':');
    if (kind == "write") {
        *done = WriteInTwo(what);
    } else if (kind == "stream") {
        *done = WriteStream(what);
    } else if (kind == "replace") {
        *done = Replace(what);
    } else if (kind == "progress") {
        *done = WriteProgress(what);
    } else if (kind == "progress-beside-child") {
        *done = WriteProgressBesideChild(what);
    } else if (kind == "unlink") {
        *done = unlink(what.c_str()) == 0;
    } else if (kind == "mkdir") {
        *done = mkdir(what.c_str(), 0755) == 0;
    } else if (kind == "rmdir") {
        *done = rmdir(what.c_str()) == 0;
    } else if (kind == "rename") {
        *done = rename(what.substr(0, colon).c_str(), what.substr(colon + 1).c_str()) == 0;
    } else if (kind == "mount") {
        *done = MountAndUnmount(what);
    } else {
        return false;
    }
    return true;
}

// Makes the start or change `word` names; true when it worked (a started program exited 0).
bool Start(const std::string &word) {
    const size_t colon = word.find(':');
    const std::string kind = word.substr(0, colon);
    const std::string what = colon == std::string::npos ? "" : word.substr(colon + 1);
    bool changed = false;
    if (Change(kind, what, &changed)) {
        return changed;
    }
    if (kind == "shell") {
        const vela::ShellStatus status = vela::RunShellLine(what.c_str());
        return status.ran && status.exited && status.code == 0;
    }
    if (kind == "program") {
        return VLIBCProcExecl(what.c_str(), 0, nullptr) == 0;
    }
    if (kind == "ends-with-parent") {
        return RunEndingWithParent(what.c_str());
    }
    fprintf(stderr, "start_kill_probe: unknown start %s\n", word.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    bool allRan = true;
    for (int i = 1; i < argc; ++i) {
        allRan = Start(argv[i]) && allRan;
    }
    return allRan ? 0 : 1;
}
