// The run lock and the look at it from outside: RunLockHolder tells a held lock, and who holds it,
// from a free one without ever taking the lock, so that an update can take it meanwhile.
#include "updater/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/appliance.h"

namespace {

class RunLockLook : public ::testing::Test {
  protected:
    void SetUp() override { unlink(updater::kRunLockFile); }
    void TearDown() override { unlink(updater::kRunLockFile); }
};

// A child process that holds the run lock as an update does, until it is destroyed.
class LockHoldingChild {
  public:
    LockHoldingChild() {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(release_, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const updater::RunLock lock = updater::RunLock::Take();
            const char byte = lock ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            char ignored;
            (void)!read(release_[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y');
        close(ready[0]);
    }
    ~LockHoldingChild() {
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
    }
    LockHoldingChild(const LockHoldingChild &) = delete;
    LockHoldingChild &operator=(const LockHoldingChild &) = delete;

    pid_t pid() const { return pid_; }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(RunLockLook, TellsAHeldLockAndItsHolderFromAFreeOne) {
    pid_t holder = -1;
    EXPECT_EQ(updater::RunLockHolder(&holder), 0) << "no lock file yet";
    EXPECT_EQ(holder, -1);
    {
        LockHoldingChild running;
        EXPECT_EQ(updater::RunLockHolder(&holder), 1);
        EXPECT_EQ(holder, running.pid());
        // The look took nothing: the lock is still the holder's alone.
        const vela::UniqueFd fd(open(updater::kRunLockFile, O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(flock(fd.get(), LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(updater::RunLock::Take());
    }
    EXPECT_EQ(updater::RunLockHolder(), 0) << "the holder has ended";
    // A lock held on another file is no run lock.
    testing_support::WriteFile("/run/other.lock", "");
    const vela::UniqueFd other(open("/run/other.lock", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(other.get(), LOCK_EX), 0);
    EXPECT_EQ(updater::RunLockHolder(), 0);
    unlink("/run/other.lock");
    // While this process holds the lock, it sees it held too.
    {
        const updater::RunLock lock = updater::RunLock::Take();
        ASSERT_TRUE(lock);
        EXPECT_EQ(updater::RunLockHolder(&holder), 1);
        EXPECT_EQ(holder, getpid());
    }
    EXPECT_EQ(updater::RunLockHolder(), 0);
}

TEST_F(RunLockLook, NothingButARegularFileAtTheNameIsEverHeld) {
    ASSERT_EQ(symlink("/run/elsewhere", updater::kRunLockFile), 0);
    EXPECT_EQ(updater::RunLockHolder(), 0);
    EXPECT_FALSE(updater::RunLock::Take()) << "the lock is never taken through a link";
    EXPECT_EQ(errno, ELOOP);
}

}  // namespace
