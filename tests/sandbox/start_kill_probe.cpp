// Test helper: starts children the ways the updater does, one start per argument, in order, and
// waits for each; the start-kill shim's test runs it with the shim preloaded, which only a new
// program can have. Exits 0 when every start ran.
//
// Usage: start_kill_probe START...
//   shell:LINE             a shell line (vela::RunShellLine: fork, then execl of /bin/sh)
//   program:PATH           a program (VLIBCProcExecl: fork, then execv)
//   ends-with-parent:LINE  a child that ends when its parent dies and, after a moment of set-up,
//                          runs LINE as a shell line of its own (the decompression child's way)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// Makes the start `word` names; true when it ran and its program exited 0.
bool Start(const std::string &word) {
    const size_t colon = word.find(':');
    const std::string kind = word.substr(0, colon);
    const std::string what = colon == std::string::npos ? "" : word.substr(colon + 1);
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
