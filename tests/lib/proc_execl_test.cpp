// VLIBCProcExecl, VLIBCProcExeclClean and VLIBCProcExecv with real programs: exit codes, death by
// signal, programs that cannot start, argument lists, a SIGCHLD set to reap children on its own,
// and detached runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "proc_test_util.h"
#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_proc.h"

using proc_test::OwnedCopy;
using testing_support::ClearErrorWord;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

class ProcExecl : public testing::Test {
  protected:
    void TearDown() override { proc_test::ExpectNoChildLeft(); }
};

// Sets the SIGCHLD disposition for the scope and puts the previous one back.
class SigchldDisposition {
  public:
    SigchldDisposition(void (*handler)(int), int flags) {
        struct sigaction wanted {};
        wanted.sa_handler = handler;
        wanted.sa_flags = flags;
        sigaction(SIGCHLD, &wanted, &saved_);
    }
    ~SigchldDisposition() { sigaction(SIGCHLD, &saved_, nullptr); }

  private:
    struct sigaction saved_ {};
};

struct sigaction CurrentSigchld() {
    struct sigaction current {};
    sigaction(SIGCHLD, nullptr, &current);
    return current;
}

struct ExitCase {
    const char *script;
    int result;
    int code;  // error word expected after a -1, 0 when untouched
};

constexpr ExitCase kExitCases[] = {
    {"exit 0", 0, 0},
    {"exit 3", 3, 0},
    {"exit 255", 255, 0},
    {"kill -9 $$", -1, VLIB_ERR_PROGRAM},
    {"kill -TERM $$", -1, VLIB_ERR_PROGRAM},
};

TEST_F(ProcExecl, ResultIsTheExitCodeOrMinusOneForDeathBySignal) {
    for (const ExitCase &c : kExitCases) {
        SCOPED_TRACE(c.script);
        ClearErrorWord();
        EXPECT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", c.script, nullptr), c.result);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_EQ(VLIBCProcExeclClean("/bin/sh", "-c", c.script), c.result);
    }
}

TEST_F(ProcExecl, ProgramThatCannotStartGives255) {
    TempDir dir;
    testing_support::WriteFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    const std::string paths[] = {"/nonexistent/program", dir / "not-executable", dir.path()};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(VLIBCProcExecl(path.c_str(), 0, nullptr), 255);
    }
    EXPECT_EQ(VLIBCProcExecl(nullptr, 0, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcExecl, NoSearchOfPath) {
    TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(VLIBCProcExecl("sh", 0, "-c", "exit 0", nullptr), 255);
    EXPECT_EQ(VLIBCProcExeclClean("true"), 255);
    ASSERT_EQ(chdir("/"), 0);
}

// The program's own view of its argument vector, one argument per line. (The shell's own
// descriptors are read through a pipeline: a redirected command would show the redirection.)
TEST_F(ProcExecl, ArgumentVectorStartsWithThePath) {
    TempDir dir;
    const std::string out = dir / "argv";
    const std::string script = "tr '\\0' '\\n' < /proc/$$/cmdline > " + vela::ShellQuote(out);
    ASSERT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", script.c_str(), "a b", "", "c", nullptr), 0);
    EXPECT_EQ(ReadFile(out), "/bin/sh\n-c\n" + script + "\na b\n\nc\n");

    // The clean form passes up to four arguments and stops at the first null.
    ASSERT_EQ(VLIBCProcExeclClean("/bin/sh", "-c", script.c_str(), "x", "y"), 0);
    EXPECT_EQ(ReadFile(out), "/bin/sh\n-c\n" + script + "\nx\ny\n");
    ASSERT_EQ(VLIBCProcExeclClean("/bin/sh", "-c", script.c_str(), nullptr, "y"), 0);
    EXPECT_EQ(ReadFile(out), "/bin/sh\n-c\n" + script + "\n");
}

TEST_F(ProcExecl, CleanRunIsDetachedFromCallersDirectoryStdioAndEnvironment) {
    TempDir dir;
    const std::string out = dir / "facts";
    setenv("VELA_TEST_SECRET", "x", 1);
    const std::string script =
        "{ pwd; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; "
        "echo \"${VELA_TEST_SECRET-unset}\"; test \"$(ps -o sid= -p $$)\" -eq $$ && echo leader; "
        "} | cat > " +
        vela::ShellQuote(out) + "; echo to-stdout";
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(VLIBCProcExeclClean("/bin/sh", "-c", script.c_str()), 0);
    EXPECT_EQ(ReadFile(out), "/\n/dev/null\n/dev/null\n/dev/null\nunset\nleader\n");

    // 0xAB: the same without the change of directory.
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", VLIB_FORK_CLEAN & ~VLIB_FORK_CHDIR_ROOT, "-c",
                             script.c_str(), nullptr),
              0);
    EXPECT_EQ(ReadFile(out), dir.path() + "\n/dev/null\n/dev/null\n/dev/null\nunset\nleader\n");
    ASSERT_EQ(chdir("/"), 0);
    unsetenv("VELA_TEST_SECRET");
}

TEST_F(ProcExecl, RealExitCodeWhenSigchldWouldReapOnItsOwn) {
    struct Disposition {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    const Disposition dispositions[] = {
        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SIG_IGN", SIG_IGN, 0},
        {"SIG_IGN with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
    };
    char *const argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                          const_cast<char *>("exit 3"), nullptr};
    for (const Disposition &d : dispositions) {
        SCOPED_TRACE(d.name);
        SigchldDisposition scope(d.handler, d.flags);
        EXPECT_EQ(VLIBCProcExecl("/bin/sh", 0, "-c", "exit 3", nullptr), 3);
        EXPECT_EQ(VLIBCProcExecv("/bin/sh", argv, 1), 3);
        const struct sigaction after = CurrentSigchld();
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, d.flags & SA_NOCLDWAIT);
        EXPECT_EQ(after.sa_handler, d.handler);
    }
}

// Only run as a program by the test below: exits 0 when SIGCHLD is ignored in this process.
TEST(SigchldProbe, DISABLED_Ignored) {
    EXPECT_EQ(CurrentSigchld().sa_handler, SIG_IGN);
}

// Lifting an ignored SIGCHLD for the wait must not show: the program starts with SIGCHLD ignored
// as the caller has it, and a child of the caller that ended meanwhile is reaped, not left as a
// zombie for good.
TEST_F(ProcExecl, LiftedSigchldLeavesNoZombieAndIsNotInherited) {
    SigchldDisposition scope(SIG_IGN, 0);
    const char *probe[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                           "--gtest_filter=SigchldProbe.DISABLED_Ignored", nullptr};
    EXPECT_EQ(VLIBCProcExecl(probe[0], 0, probe[1], probe[2], nullptr), 0);
    EXPECT_EQ(VLIBCProcExecv(probe[0], const_cast<char *const *>(probe), 1), 0);

    const pid_t unrelated = fork();
    if (unrelated == 0) {
        usleep(100000);  // ends while the call below waits for its own child
        _exit(0);
    }
    ASSERT_GT(unrelated, 0);
    EXPECT_EQ(VLIBCProcExecl("/bin/sleep", 0, "0.5", nullptr), 0);
    errno = 0;
    EXPECT_EQ(waitpid(unrelated, nullptr, WNOHANG), -1) << "left as a zombie";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(CurrentSigchld().sa_handler, SIG_IGN);
}

TEST_F(ProcExecl, ExecvWaitsForTheExitCodeWithStdioOnDevNull) {
    TempDir dir;
    const std::string out = dir / "fds";
    const std::string script = "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > " +
                               vela::ShellQuote(out) + "; exit 4";
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>(script.c_str()), nullptr};
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", argv, 1), 4);
    EXPECT_EQ(ReadFile(out), "/dev/null\n/dev/null\n/dev/null\n");

    char *const killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                            const_cast<char *>("kill -9 $$"), nullptr};
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", killed, 1), -1);
    // A program that cannot start ends its child by an abort, never with a made-up exit code.
    char *const missing[] = {const_cast<char *>("/nonexistent"), nullptr};
    EXPECT_EQ(VLIBCProcExecv("/nonexistent", missing, 1), -1);
    EXPECT_EQ(VLIBCProcExecv(nullptr, missing, 1), -1);
    EXPECT_EQ(VLIBCProcExecv("/bin/true", nullptr, 1), -1);
}

// Without waiting, the program runs as an orphan: whichever process it sees as its parent (the
// intermediate child, or this process once re-parented), it is never the caller.
TEST_F(ProcExecl, DetachedRunsAreStartedAndNotTheCallersChildren) {
    TempDir dir;
    const std::string callerOut = dir / "caller";
    const std::string execvOut = dir / "execv";
    const std::string execlOut = dir / "execl";
    const int status = proc_test::RunWithOrphansReaped([&] {
        testing_support::WriteFile(callerOut, std::to_string(getpid()) + "\n");
        const std::string execvScript = "echo $PPID > " + vela::ShellQuote(execvOut);
        char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                              const_cast<char *>(execvScript.c_str()), nullptr};
        if (VLIBCProcExecv("/bin/sh", argv, 0) != 0) {
            return 1;
        }
        const std::string execlScript = "echo $PPID > " + vela::ShellQuote(execlOut);
        if (VLIBCProcExecl("/bin/sh", VLIB_FORK_DETACH, "-c", execlScript.c_str(), nullptr) != 0) {
            return 2;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Both orphans were reaped by this process, so their output is complete.
    const std::string caller = ReadFile(callerOut);
    ASSERT_NE(caller, "");
    for (const std::string &out : {execvOut, execlOut}) {
        SCOPED_TRACE(out);
        const std::string parent = ReadFile(out);
        EXPECT_NE(parent, "");
        EXPECT_NE(parent, caller);
    }
}

}  // namespace

namespace {

constexpr uid_t kBinUid = 2;  // "bin" in the password database, primary group 2
constexpr gid_t kBinGid = 2;

TEST_F(ProcExecl, AsOwnerRunsUnderTheIdentityOfTheProgramsOwner) {
    TempDir dir;
    // Group other than 1: the switch is for good, real ids included.
    const std::string shell = OwnedCopy(dir, "/bin/sh", kBinUid, kBinGid);
    EXPECT_EQ(VLIBCProcExecl(shell.c_str(), VLIB_EXEC_AS_OWNER, "-c", "exit $(id -u)", nullptr),
              static_cast<int>(kBinUid));
    EXPECT_EQ(VLIBCProcExecl(shell.c_str(), VLIB_EXEC_AS_OWNER, "-c", "exit $(id -rg)", nullptr),
              static_cast<int>(kBinGid));
    EXPECT_EQ(VLIBCProcExecl(shell.c_str(), 0, "-c", "exit $(id -u)", nullptr), 0);
    EXPECT_EQ(getuid(), 0u) << "the caller keeps its identity";

    // An owner without a password entry: the program must not run at all, not even as root.
    const std::string marker = dir / "ran";
    const std::string orphaned = OwnedCopy(dir, "/bin/sh", 54321, 54321);
    const std::string script = ": > " + vela::ShellQuote(marker);
    EXPECT_EQ(VLIBCProcExecl(orphaned.c_str(), VLIB_EXEC_AS_OWNER, "-c", script.c_str(), nullptr),
              255);
    EXPECT_FALSE(testing_support::PathExists(marker));
}

}  // namespace
