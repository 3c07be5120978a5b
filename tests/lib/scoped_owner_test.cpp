// The shared owners: a child process is waited for or killed and reaped, a receiver hands a list
// that an operation moved back to its owner, a descriptor goes to a stream only when fdopen
// succeeds, and one shell line's status is decoded the same way for every caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "proc_test_util.h"
#include "support/appliance.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"
#include "vlib_szlist.h"

namespace {

class Owners : public testing::Test {
  protected:
    void TearDown() override { proc_test::ExpectNoChildLeft(); }
};

pid_t SleepingChild() {
    const pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

TEST_F(Owners, ChildKilledAndReapedWhenTheOwnerEnds) {
    pid_t pid = -1;
    {
        vela::UniqueChild child(SleepingChild());
        pid = child.get();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(VLIBCProcAlive(pid), 1);
    }
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped by the owner";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Owners, ChildWaitedForHandsItsStatus) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(7);
    }
    vela::UniqueChild child(pid);
    int status = 0;
    EXPECT_EQ(vela::WaitUniqueChild(child, &status), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(child);
    EXPECT_EQ(vela::WaitUniqueChild(child, &status), -1);
}

TEST_F(Owners, ReleasedChildIsLeftAlone) {
    vela::UniqueChild child(SleepingChild());
    const pid_t pid = child.release();
    { vela::UniqueChild empty; }
    EXPECT_EQ(VLIBCProcAlive(pid), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST_F(Owners, ReceiverTakesTheMovedList) {
    vela::UniqueSzList list(VLIBCSzListAlloc(0));
    ASSERT_TRUE(list);
    const std::string big(2000, 'x');  // more than the first block holds: the list moves
    const int pushed = VLIBCSzListPush(vela::UniqueSzList::Receiver(list).get(), big.c_str());
    ASSERT_GE(pushed, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list.get()->count, 1);
    EXPECT_EQ(std::string(VLIBCSzListGet(list.get(), 0)), big);
}

TEST_F(Owners, DescriptorGoesToTheStreamOnlyOnSuccess) {
    vela::UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    vela::UniqueFile bad = vela::TakeFdopen(fd, "q");  // no such mode
    EXPECT_FALSE(bad);
    EXPECT_TRUE(fd) << "still owned by the caller";
    vela::UniqueFile good = vela::TakeFdopen(fd, "r");
    EXPECT_TRUE(good);
    EXPECT_FALSE(fd);
}

TEST_F(Owners, ShellLineStatusDecodedOnce) {
    const vela::ShellStatus ok = vela::RunShellLine("exit 0");
    EXPECT_TRUE(ok.ran);
    EXPECT_TRUE(ok.exited);
    EXPECT_EQ(ok.code, 0);
    const vela::ShellStatus three = vela::RunShellLine("exit 3");
    EXPECT_TRUE(three.exited);
    EXPECT_EQ(three.code, 3);
    EXPECT_TRUE(WIFEXITED(three.raw));
    EXPECT_EQ(WEXITSTATUS(three.raw), 3);
    const vela::ShellStatus killed = vela::RunShellLine("kill -TERM $$");
    EXPECT_TRUE(killed.ran);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.code, 128 + SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(killed.raw));
    EXPECT_EQ(WTERMSIG(killed.raw), SIGTERM);
}

}  // namespace
