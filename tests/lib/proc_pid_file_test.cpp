// Pid files and process tests: reading the recorded pid, signalling through the file, and never
// reaching a process group or every process whatever the file holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "proc_test_util.h"
#include "support/appliance.h"
#include "vlib_error.h"
#include "vlib_proc.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class ProcPidFile : public testing::Test {
  protected:
    void TearDown() override { proc_test::ExpectNoChildLeft(); }
};

// A child that waits until it is signalled; killed and reaped with the object.
class WaitingChild {
  public:
    WaitingChild() {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) {
                pause();
            }
        }
    }
    ~WaitingChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the child's end and returns its wait status.
    int Reap() {
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

TEST_F(ProcPidFile, ReadsTheRecordedNumber) {
    TempDir dir;
    struct ReadCase {
        const char *content;
        int pid;
    };
    const ReadCase cases[] = {
        {"1234\n", 1234}, {"1234", 1234}, {"  77\n", 77}, {"42abc\n", 42},
        {"abc\n", 0},     {"", 0},        {"\n", 0},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(dir / "pid", c.content);
        EXPECT_EQ(VLIBCProcPidFileRead((dir / "pid").c_str()), c.pid);
    }
    EXPECT_EQ(VLIBCProcPidFileRead((dir / "missing").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(VLIBCProcPidFileRead(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcPidFile, SignalsTheRecordedProcess) {
    TempDir dir;
    const std::string path = dir / "daemon.pid";
    WaitingChild child;
    WriteFile(path, std::to_string(child.pid()) + "\n");
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 1);
    EXPECT_EQ(VLIBCProcAlive(child.pid()), 1);

    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    const int status = child.Reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // Its pid is gone now.
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_SYSCALL);
}

// kill() with 0 or a negative pid reaches a whole process group or every process: a pid file
// holding such a value must reach nobody. Signal 0 makes a wrong kill harmless but visible.
TEST_F(ProcPidFile, NoValidPidNoSignal) {
    TempDir dir;
    const std::string path = dir / "bad.pid";
    for (const char *content : {"0\n", "-1\n", "4294967295\n", "-123\n", "junk\n"}) {
        SCOPED_TRACE(content);
        WriteFile(path, content);
        EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), 0), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
        EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
    }
    EXPECT_EQ(VLIBCProcSignalByPidFile((dir / "missing").c_str(), 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(VLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    WriteFile(path, std::to_string(getpid()) + "\n");
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), -1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);

    EXPECT_EQ(VLIBCProcAlive(0), 0);
    EXPECT_EQ(VLIBCProcAlive(-1), 0);
    EXPECT_EQ(VLIBCProcAlive(getpid()), 1);
}

// A process that exists but may not be signalled by the caller: alive by pid, not by pid file
// (which asks whether it can be signalled).
TEST_F(ProcPidFile, ProcessOfAnotherUser) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir / "root.pid";
    WriteFile(path, std::to_string(getpid()) + "\n");
    const int status = testing_support::RunInChild([&] {
        if (setresgid(54321, 54321, 54321) != 0 || setresuid(54321, 54321, 54321) != 0) {
            return 10;
        }
        if (VLIBCProcAlive(getppid()) != 1) {
            return 11;
        }
        return VLIBCProcAliveByPidFile(path.c_str()) == 0 ? 0 : 12;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
