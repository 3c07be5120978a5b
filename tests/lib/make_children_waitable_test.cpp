// vela::MakeChildrenWaitable in a program handed SIGCHLD ignored (as by a daemon): every way of
// starting a child still gives its real status, and the programs started find SIGCHLD ignored as
// it was handed down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "proc_test_util.h"
#include "support/appliance.h"
#include "vlib_proc.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Runs `body` in a child that was handed SIGCHLD ignored and then made its children waitable, as
// a program does at its start; the body's result, -1 when the child did not exit.
int InProgramHandedIgnoredChildSignal(const std::function<int()> &body) {
    const int status = testing_support::RunInChild([&body] {
        signal(SIGCHLD, SIG_IGN);
        vela::MakeChildrenWaitable();
        vela::MakeChildrenWaitable();  // a second call changes nothing
        return body();
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the "SigIgn:" line of a /proc/<pid>/status text shows SIGCHLD ignored: 1 or 0, or 2
// when there is no such line.
int ChildSignalIgnoredIn(const std::string &status) {
    const size_t line = status.find("SigIgn:");
    if (line == std::string::npos) {
        return 2;
    }
    const unsigned long long mask = std::stoull(status.substr(line + 7), nullptr, 16);
    return static_cast<int>((mask >> (SIGCHLD - 1)) & 1);
}

TEST(MakeChildrenWaitable, EveryWaitSeesTheRealStatus) {
    struct Case {
        const char *name;
        std::function<int()> exitCode;  // the exit code of a child that exits with 3
    } const cases[] = {
        {"shell line", [] { return vela::RunShellLine("exit 3").code; }},
        {"run and wait", [] { return VLIBCProcExecl("/bin/sh", 0, "-c", "exit 3", nullptr); }},
        {"pipe",
         [] {
             FILE *stream = VLIBCProcPopen("/bin/sh", "r", "-c", "exit 3", nullptr);
             return stream != nullptr ? VLIBCProcPclose(stream) / 256 : -1;
         }},
        {"fork",
         [] {
             const pid_t pid = VLIBCProcForkCloseIo();
             if (pid == 0) {
                 _exit(3);
             }
             vela::UniqueChild child(pid);
             int status = 0;
             return vela::WaitUniqueChild(child, &status) == pid && WIFEXITED(status)
                        ? WEXITSTATUS(status)
                        : -1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InProgramHandedIgnoredChildSignal(c.exitCode), 3);
    }
    proc_test::ExpectNoChildLeft();
}

TEST(MakeChildrenWaitable, ProgramsStartWithTheDispositionHandedDown) {
    TempDir dir;
    const std::string copied = dir / "status";
    struct Case {
        const char *name;
        std::function<int()> ignored;  // ChildSignalIgnoredIn of the program's status
        int expected;
    } const cases[] = {
        {"run and wait",
         [&] {
             VLIBCProcExecl("/bin/cp", 0, "/proc/self/status", copied.c_str(), nullptr);
             return ChildSignalIgnoredIn(ReadFile(copied));
         },
         1},
        {"pipe",
         [] {
             vela::UniquePopen stream(
                 VLIBCProcPopen("/bin/cat", "r", "/proc/self/status", nullptr));
             std::string status;
             char buffer[4096];
             size_t n = 0;
             while (stream && (n = fread(buffer, 1, sizeof(buffer), stream.get())) > 0) {
                 status.append(buffer, n);
             }
             return ChildSignalIgnoredIn(status);
         },
         1},
        {"the program itself",
         [] {
             struct sigaction current {};
             sigaction(SIGCHLD, nullptr, &current);
             return current.sa_handler == SIG_IGN ? 1 : 0;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InProgramHandedIgnoredChildSignal(c.ignored), c.expected);
    }
    proc_test::ExpectNoChildLeft();
}

}  // namespace
