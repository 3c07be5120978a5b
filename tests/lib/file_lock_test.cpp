// Named file locks against real lock files: other processes and threads are excluded, holds are
// re-entrant per thread, failed requests leave nothing held, and forked children hold nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_lock.h"
#include "vlib_scoped.h"

using testing_support::ClearErrorWord;
using testing_support::ReadFile;
using testing_support::RecordedSleeps;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::WriteFile;

namespace {

constexpr unsigned kShared = VLIB_LOCK_SHARED;
constexpr unsigned kExclusive = VLIB_LOCK_EXCLUSIVE;
constexpr unsigned kSharedNb = VLIB_LOCK_SHARED | VLIB_LOCK_NONBLOCK;
constexpr unsigned kExclusiveNb = VLIB_LOCK_EXCLUSIVE | VLIB_LOCK_NONBLOCK;

// Walks the calling thread's lock table until it finds `bit` or the terminating entry whose bit is
// 0. An unknown bit therefore yields that terminator rather than running off the end, so callers
// can read its fields without a bounds check.
const VLIB_FILE_LOCK_ENTRY &Entry(uint32_t bit) {
    const VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet();
    while (entry->bit != 0 && entry->bit != bit) {
        ++entry;
    }
    return *entry;
}

// Whether a fresh process could take `request` at once (its table starts empty after fork).
bool OtherProcessCanTake(unsigned request) {
    // The child exits 0 only when the request succeeds. A failed request, a crash or a signal
    // makes the result false, because WIFEXITED is checked before the exit code. The child never
    // unlocks: its exit gives the lock up.
    int status = RunInChild([request] { return VLIBCFileLock(request, 0) == 0 ? 0 : 1; });
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process that takes `request` and holds it until this object goes.
class LockHolder {
  public:
    // Uses two pipes. `ready` carries one answer byte from the child to the parent. `release`
    // stays open in the parent, and the child waits on it. If either pipe2 fails, held_ stays
    // false and pid_ stays -1, so Release and the destructor do nothing.
    explicit LockHolder(unsigned request) {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        vela::UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
        vela::UniqueFd releaseRead(release[0]);
        // Only the parent keeps the write end of `release`. Closing it is the signal for the child
        // to let go.
        release_.reset(release[1]);
        pid_ = fork();
        if (pid_ == 0) {
            // The child drops its copy of the write end. If it kept one, its own read below would
            // never see end of file and it would never exit.
            release_.reset();
            char answer = VLIBCFileLock(request, 0) == 0 ? 'Y' : 'N';
            ssize_t ignored = write(readyWrite.get(), &answer, 1);
            (void)ignored;
            char byte;
            ignored = read(releaseRead.get(), &byte, 1);  // returns when the test lets go or dies
            // _exit skips the atexit handlers and static destructors that the child copied from
            // the test process.
            _exit(0);
        }
        // The parent closes its write end of `ready`. If the child dies before answering, the read
        // then sees end of file instead of blocking. A failed fork ends the same way, with held_
        // false.
        readyWrite.reset();
        char answer = 'N';
        // Only a single 'Y' byte counts as held. End of file, an error or 'N' all leave held_
        // false.
        held_ = read(readyRead.get(), &answer, 1) == 1 && answer == 'Y';
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool held() const { return held_; }
    // Closing release_ comes before waitpid. In the other order the parent would wait forever on a
    // child that is still blocked in read. pid_ becomes -1, so a later call, such as the
    // destructor after an explicit Release, does not reap again.
    void Release() {
        release_.reset();
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
    vela::UniqueFd release_;
};

// Runs the probe below in a new process of this program with the sleep shim preloaded, so that
// its pauses are recorded instead of taken. Returns the probe's wait status.
int RunSleepProbe(unsigned request, int timeout) {
    // Empties the sleep log first, so the pauses read afterwards come from this probe alone.
    WriteFile(getenv("APPLIANCE_SLEEP_LOG"), "");
    return RunInChild([request, timeout] {
        // LD_PRELOAD is set only in the child, before exec, so the shim loads into the new image
        // and this test process keeps its real sleeps.
        setenv("LD_PRELOAD", getenv("APPLIANCE_SLEEP_SHIM"), 1);
        setenv("LOCK_PROBE_REQUEST", std::to_string(request).c_str(), 1);
        setenv("LOCK_PROBE_TIMEOUT", std::to_string(timeout).c_str(), 1);
        // Re-runs this same binary. The filter selects only the probe, and the flag is needed
        // because gtest otherwise skips DISABLED_ tests. The probe's exit status is 0 only when
        // its expectations pass. If execl returns, 127 becomes the exit status.
        execl("/proc/self/exe", "file_lock_test", "--gtest_also_run_disabled_tests",
              "--gtest_filter=FileLockSleepProbe.DISABLED_RequestIsRefused", nullptr);
        return 127;
    });
}

// Only run by RunSleepProbe: the request must fail with the lock code.
TEST(FileLockSleepProbe, DISABLED_RequestIsRefused) {
    // The parameters come from the environment because that is what survives the exec in
    // RunSleepProbe.
    const char *request = getenv("LOCK_PROBE_REQUEST");
    const char *timeout = getenv("LOCK_PROBE_TIMEOUT");
    ASSERT_NE(request, nullptr);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(VLIBCFileLock(static_cast<unsigned>(std::stoul(request)), atoi(timeout)), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_LOCK);
}

class FileLock : public ::testing::Test {
  protected:
    void SetUp() override {
        // TearDown deletes /run/velasdk, so each test recreates the lock directory. Clearing the
        // error word means VLIBCErrGet reports only this test's calls.
        std::filesystem::create_directories(VLIB_LOCK_DIR);
        ClearErrorWord();
    }
    void TearDown() override {
        // Releases this thread's holds before deleting the files, so the next test starts with an
        // empty table.
        VLIBCFileLockReleaseAll();
        RemoveTree("/run/velasdk");
    }
};

TEST_F(FileLock, CheckDirMakesEveryMissingFileReadOnly) {
    // An existing file with its own mode and content must survive CheckDir unchanged.
    const std::string kept = std::string(VLIB_LOCK_DIR) + "lock_pkg";
    WriteFile(kept, "left as it is");
    chmod(kept.c_str(), 0600);
    // Under a umask of 0777, any file created through open's mode argument alone would get no
    // permissions. The 0444 expected below therefore shows the mode is set regardless of umask.
    // The result is kept and the umask restored before asserting, so a failed ASSERT cannot leave
    // the mask changed.
    const mode_t oldMask = umask(0777);
    const int result = VLIBCFileLockCheckDir();
    umask(oldMask);
    ASSERT_EQ(result, 0);

    // Compared as a whole set: CheckDir must create exactly these 28 names and no others.
    const std::set<std::string> expected = {
        "lock_pw",           "lock_gr",          "lock_smb",
        "lock_rc",           "lock_host",        "lock_exports",
        "lock_nw",           "lock_velainfo",    "lock_apple",
        "lock_snmp",         "lock_win",         "lock_tapebkp",
        "lock_connect",      "lock_usbidmap",    "lock_duseruid",
        "lock_dusergid",     "lock_fstab",       "lock_hotswap",
        "lock_space",        "lock_ttys1",       "lock_srvmgr",
        "lock_velamount",    "lock_lunbkptask",  "lock_lunbkp_env",
        "lock_pkg",          "lock_ftp_currlog", "lock_sshd_refernce",
        "lock_sftp_currlog",
    };
    std::set<std::string> found;
    for (const auto &file : std::filesystem::directory_iterator(VLIB_LOCK_DIR)) {
        const std::string name = file.path().filename();
        found.insert(name);
        struct stat status;
        ASSERT_EQ(stat(file.path().c_str(), &status), 0);
        SCOPED_TRACE(name);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // Only the file that existed beforehand keeps its own mode.
        EXPECT_EQ(status.st_mode & 07777, name == "lock_pkg" ? 0600u : 0444u);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ReadFile(kept), "left as it is");
}

TEST_F(FileLock, MissingDirectoryOrUnusableFileFailsWithOpenCode) {
    // With the directory gone, checking the directory and taking a lock both fail with the open
    // code.
    RemoveTree("/run/velasdk");
    EXPECT_EQ(VLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    ClearErrorWord();
    EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(VLIB_LOCK_DIR)) << "the directory is never made";

    // A directory at a lock path fails the check just as a missing directory does.
    std::filesystem::create_directories(std::string(VLIB_LOCK_DIR) + "lock_gr");
    ClearErrorWord();
    EXPECT_EQ(VLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
}

// A FIFO at a lock path must not make a request wait for a writer, and a dangling link must not
// make root create the file it points to: both are refused as not regular files.
TEST_F(FileLock, FifoOrLinkAtALockPathIsRefusedWithoutBlockingOrFollowing) {
    const std::string fifo = std::string(VLIB_LOCK_DIR) + "lock_gr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    testing_support::ClearSyslog();
    // Runs in a child, so a blocking open can be ended by the alarm without hanging the test
    // process.
    const int status = RunInChild([] {
        alarm(10);  // a blocked open ends the child by SIGALRM
        const bool refused = VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0) == -1 &&
                             VLIBCErrGet() == VLIB_ERR_OPEN && VLIBCFileLockCheckDir() == -1;
        return refused ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the lock request blocked on the FIFO";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(testing_support::WaitForSyslog("lock file [" + fifo + "] is not a regular file"));
    unlink(fifo.c_str());

    // The target is removed first, so its existence afterwards could only come from a followed
    // link.
    const std::string target = "/tmp/lock-link-target";
    unlink(target.c_str());
    const std::string link = std::string(VLIB_LOCK_DIR) + "lock_host";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ClearErrorWord();
    EXPECT_EQ(VLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
    unlink(link.c_str());
    // Once the link is gone, the check passes again.
    EXPECT_EQ(VLIBCFileLockCheckDir(), 0);
}

TEST_F(FileLock, ExclusiveAndSharedAcrossProcesses) {
    {
        LockHolder holder(VLIB_LOCK_PW | kExclusiveNb);
        ASSERT_TRUE(holder.held());
        for (unsigned op : {kSharedNb, kExclusiveNb}) {
            SCOPED_TRACE(op);
            ClearErrorWord();
            EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_PW | op, 0), -1);
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_LOCK);
            // A refused request leaves no stream open and no count in the table.
            EXPECT_EQ(Entry(VLIB_LOCK_PW).stream, nullptr);
            EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 0);
        }
        // Another process's hold on one lock does not affect any other lock.
        EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_GR | kExclusiveNb, 0), 0) << "other locks are free";
    }
    {
        LockHolder holder(VLIB_LOCK_PW | kSharedNb);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), -1);
        EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kSharedNb, 0), 0);
        // The stored mode is the full request value of the hold, non-blocking bit included.
        EXPECT_EQ(Entry(VLIB_LOCK_PW).mode, static_cast<int>(kSharedNb));
    }
    // Releases the shared hold taken above. The GR hold stays until TearDown.
    ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_PW), 0);
    EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_PW | kExclusiveNb));
}

TEST_F(FileLock, RetriesEveryFiftyMillisecondsUntilTheTimeout) {
    // This process holds the lock exclusively, so the probe's shared request is refused on every
    // attempt. For timeout 2, the same arithmetic gives 200 ticks, 40 pauses that reach them and a
    // 41st that goes past.
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_FSTAB | kExclusiveNb, 0), 0);
    struct Case {
        int timeout;
        size_t pauses;
    } cases[] = {
        {0, 0},   // one attempt, no pause
        {1, 21},  // 100 ticks of 10 ms: the 21st pause of 5 ticks goes past them
        {2, 41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timeout);
        int status = RunSleepProbe(VLIB_LOCK_FSTAB | kSharedNb, c.timeout);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
        std::vector<std::string> pauses = RecordedSleeps();
        EXPECT_EQ(pauses.size(), c.pauses);
        // Every recorded pause must be a 50 ms usleep.
        EXPECT_EQ(std::count(pauses.begin(), pauses.end(), "usleep 50000"),
                  static_cast<long>(pauses.size()));
    }
}

TEST_F(FileLock, BlockingRequestWaitsInsideTheLock) {
    LockHolder holder(VLIB_LOCK_SPACE | kExclusiveNb);
    ASSERT_TRUE(holder.held());
    int result = 1;
    // A blocking request against another process's exclusive hold. `result` is read only after
    // join.
    std::thread waiter([&result] { result = VLIBCFileLock(VLIB_LOCK_SPACE | kExclusive, 0); });
    // The kernel lists a process blocked in flock with "->" in its lock table.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 seconds, until the kernel shows a blocked waiter. This demonstrates that
    // the call waits in the lock itself and does not retry with sleeps.
    while (ReadFile("/proc/locks").find("->") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(ReadFile("/proc/locks").find("->"), std::string::npos);
    // Letting the holder go must let the waiting call return success.
    holder.Release();
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST_F(FileLock, ReentrantHoldsNeedAsManyReleases) {
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), 0);
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), 0);
    EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 2);
    ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_PW), 0);
    EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 1);
    EXPECT_FALSE(OtherProcessCanTake(VLIB_LOCK_PW | kSharedNb));
    ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_PW), 0);
    EXPECT_EQ(Entry(VLIB_LOCK_PW).stream, nullptr);
    EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 0);
    EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_PW | kExclusiveNb));
    // Unlocking bits that are not held is not an error.
    EXPECT_EQ(VLIBCFileUnlock(VLIB_LOCK_PW | VLIB_LOCK_GR), 0) << "nothing held: nothing to do";
}

TEST_F(FileLock, SharedHoldIsNeverTakenAsExclusive) {
    for (unsigned held : {kSharedNb, kShared}) {
        for (unsigned asked : {kExclusiveNb, kExclusive}) {
            SCOPED_TRACE(testing::Message() << "held " << held << " asked " << asked);
            ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_GR | held, 0), 0);
            ClearErrorWord();
            // A timeout of -1 is passed, and blocking asks are among the cases. The test still
            // expects an immediate refusal rather than a wait, with the hold's count and mode left
            // as they were.
            EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_GR | asked, -1), -1);
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_LOCK);
            EXPECT_EQ(Entry(VLIB_LOCK_GR).count, 1);
            EXPECT_EQ(Entry(VLIB_LOCK_GR).mode, static_cast<int>(held));
            // Another process can still share the lock, so the file was not converted to exclusive
            // either.
            EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_GR | kSharedNb)) << "still shared only";
            ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_GR), 0);
        }
    }
    // An exclusive hold serves a shared request and keeps its mode.
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_GR | kExclusiveNb, 0), 0);
    EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_GR | kSharedNb, 0), 0);
    EXPECT_EQ(Entry(VLIB_LOCK_GR).count, 2);
    // The second request only raises the count. The mode stays that of the first, exclusive
    // request.
    EXPECT_EQ(Entry(VLIB_LOCK_GR).mode, static_cast<int>(kExclusiveNb));
}

TEST_F(FileLock, FailedRequestLeavesNothingOfItHeld) {
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), 0);
    LockHolder holder(VLIB_LOCK_PKG | kExclusiveNb);
    ASSERT_TRUE(holder.held());
    const unsigned request = VLIB_LOCK_VELAINFO | VLIB_LOCK_PW | VLIB_LOCK_PKG | kExclusiveNb;
    // The whole request fails because PKG is held elsewhere, even though the other two bits were
    // free.
    EXPECT_EQ(VLIBCFileLock(request, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_LOCK);
    // The refused request neither adds to nor drops the existing PW hold, and VELAINFO is not left
    // open.
    EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 1) << "the earlier hold keeps its count";
    EXPECT_EQ(Entry(VLIB_LOCK_VELAINFO).stream, nullptr);
    EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_VELAINFO | kExclusiveNb));

    holder.Release();
    // Once PKG is free, the same request succeeds. PW is entered again, raising its count to 2,
    // and the other two start at 1.
    ASSERT_EQ(VLIBCFileLock(request, 0), 0);
    EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 2);
    EXPECT_EQ(Entry(VLIB_LOCK_PKG).count, 1);
    EXPECT_EQ(Entry(VLIB_LOCK_VELAINFO).count, 1);
}

TEST_F(FileLock, OnlyLockOperationsAreAccepted) {
    // Each of these operation values is refused with the bad-parameter code and opens nothing.
    for (unsigned op : {0u, 3u, 4u, 7u, 8u, 9u, 12u}) {
        SCOPED_TRACE(op);
        ClearErrorWord();
        EXPECT_EQ(VLIBCFileLock(VLIB_LOCK_NW | op, 0), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(Entry(VLIB_LOCK_NW).stream, nullptr);
    }
}

TEST_F(FileLock, ReleaseAllIgnoresCounts) {
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | VLIB_LOCK_SMB | kExclusiveNb, 0), 0);
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), 0);
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_SFTP_CURRLOG | kSharedNb, 0), 0);
    // PW has a count of 2 here, yet one call frees it along with the other holds.
    EXPECT_EQ(VLIBCFileLockReleaseAll(), 0);
    for (const VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        SCOPED_TRACE(entry->path);
        EXPECT_EQ(entry->stream, nullptr);
        EXPECT_EQ(entry->count, 0);
    }
    EXPECT_TRUE(
        OtherProcessCanTake(VLIB_LOCK_PW | VLIB_LOCK_SMB | VLIB_LOCK_SFTP_CURRLOG | kExclusiveNb));
}

TEST_F(FileLock, ForkedChildHoldsNothingWhileTheParentKeepsItsLocks) {
    // After these three calls, PW has a count of 2, HOST 1, and SNMP is held shared.
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | VLIB_LOCK_HOST | kExclusiveNb, 0), 0);
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0), 0);
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_SNMP | kSharedNb, 0), 0);
    int status = RunInChild([] {
        int faults = 0;
        for (const VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0;
             ++entry) {
            if (entry->stream != nullptr || entry->count != 0 || entry->mode != 0) {
                // Each check sets its own bit, so the exit status shows which one failed: 1 for a
                // non-empty table, 2 for PW not being excluded, 4 for the child's own calls
                // failing.
                faults |= 1;
            }
        }
        if (VLIBCFileLock(VLIB_LOCK_PW | kExclusiveNb, 0) != -1) {
            faults |= 2;  // the parent's lock must still exclude the child
        }
        // The child's shared SNMP request coexists with the parent's shared hold. Its unlock of
        // every bit, followed by a release of all holds, must leave the parent's locks alone.
        if (VLIBCFileLock(VLIB_LOCK_SNMP | kSharedNb, 0) != 0 || VLIBCFileUnlock(~0u) != 0 ||
            VLIBCFileLockReleaseAll() != 0) {
            faults |= 4;
        }
        return faults;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's counts and its holds on the files are unchanged after the child's calls.
    EXPECT_EQ(Entry(VLIB_LOCK_PW).count, 2);
    EXPECT_EQ(Entry(VLIB_LOCK_SNMP).count, 1);
    EXPECT_FALSE(OtherProcessCanTake(VLIB_LOCK_PW | kSharedNb));
    EXPECT_FALSE(OtherProcessCanTake(VLIB_LOCK_HOST | kSharedNb));
    EXPECT_FALSE(OtherProcessCanTake(VLIB_LOCK_SNMP | kExclusiveNb));
}

// A child forked by another thread keeps copies of this thread's lock descriptors (the fork
// handler empties only the forking thread's table). Releasing must still give the locks up.
class ChildWithCopies {
  public:
    // The fork runs on a separate, short-lived thread. join ensures pid_ is set before the
    // constructor returns. The child waits in pause until the destructor kills it.
    ChildWithCopies() {
        std::thread([this] {
            pid_ = fork();
            if (pid_ == 0) {
                pause();
                _exit(0);
            }
        }).join();
    }
    ~ChildWithCopies() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildWithCopies(const ChildWithCopies &) = delete;
    ChildWithCopies &operator=(const ChildWithCopies &) = delete;

  private:
    pid_t pid_ = -1;
};

TEST_F(FileLock, ReleaseAllUnlocksWhileAForkedChildHoldsCopies) {
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PW | VLIB_LOCK_SMB | kExclusiveNb, 0), 0);
    ChildWithCopies child;
    // A flock lock stays while any copy of its descriptor is open. Releasing therefore has to
    // unlock explicitly for the lock to be free while the child still lives.
    EXPECT_EQ(VLIBCFileLockReleaseAll(), 0);
    EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_PW | VLIB_LOCK_SMB | kExclusiveNb));
}

TEST_F(FileLock, ThreadExitUnlocksWhileAForkedChildHoldsCopies) {
    // The pointer outlives the thread, so the child and its copy stay alive during the check
    // below.
    std::unique_ptr<ChildWithCopies> child;
    bool taken = false;
    std::thread([&] {
        taken = VLIBCFileLock(VLIB_LOCK_NW | kExclusiveNb, 0) == 0;
        // Forked from this thread's own sibling: the child keeps this thread's descriptor.
        child = std::make_unique<ChildWithCopies>();
    }).join();
    ASSERT_TRUE(taken);
    // The thread ended without unlocking, and the child still holds a copy. The lock must be free
    // all the same.
    EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_NW | kExclusiveNb));
}

TEST_F(FileLock, ThreadsExcludeEachOther) {
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_RC | kExclusiveNb, 0), 0);
    int result = 0;
    int code = 0;
    bool tableEmpty = false;
    std::thread([&] {
        // The new thread sees none of the main thread's RC hold.
        tableEmpty = Entry(VLIB_LOCK_RC).stream == nullptr && Entry(VLIB_LOCK_RC).count == 0;
        // Refused with the lock code even within one process, so each thread's hold is separate on
        // the file.
        result = VLIBCFileLock(VLIB_LOCK_RC | kSharedNb, 0);
        code = VLIBCErrGet();
    }).join();
    EXPECT_TRUE(tableEmpty) << "every thread starts with its own table";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, VLIB_ERR_LOCK);

    ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_RC), 0);
    // This thread takes RC exclusively and ends without unlocking.
    std::thread([&] { result = VLIBCFileLock(VLIB_LOCK_RC | kExclusiveNb, 0); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(OtherProcessCanTake(VLIB_LOCK_RC | kExclusiveNb))
        << "a thread that ends gives up what it held";
}

}  // namespace
