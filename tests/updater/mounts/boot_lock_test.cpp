// Boot partition access and locking on the sandbox's real boot partitions (ext2 images on loop
// devices), the real boot semaphore in the sandbox's IPC namespace and the counting installation
// reference count.
#include "updater/mounts/boot_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/boot/boot_test_util.h"
#include "vlib_proc.h"

using boot_test::BootSemId;
using boot_test::BootSemValue;
using boot_test::InstallCount;
using boot_test::LoggedByOperation;
using boot_test::SyncSyslog;
using boot_test::SyslogWith;
using testing_support::IsMountPoint;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

constexpr char kUnitName[] = "boot/boot_lock";

// "<source> <fstype>" of what is mounted at `dir`, empty when nothing is.
std::string MountedAt(const std::string &dir) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    std::string found;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        if (point != dir) {
            continue;
        }
        const size_t dash = line.find(" - ");
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        found = source + " " + type;
    }
    return found;
}

// How many mounts are stacked at `dir`.
int MountsAt(const std::string &dir) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    int count = 0;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        fields >> id >> parent >> devno >> root >> point;
        count += point == dir ? 1 : 0;
    }
    return count;
}

// Mounts `source` over `target` (a bind, read-only when asked) for the life of the object.
class ScopedBind {
  public:
    ScopedBind(const std::string &source, const std::string &target, bool readOnly = false)
        : target_(target) {
        bound_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (bound_ && readOnly) {
            EXPECT_EQ(
                mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                0);
        }
        EXPECT_TRUE(bound_) << "bind " << source << " over " << target;
    }
    ~ScopedBind() {
        if (bound_) {
            umount2(target_.c_str(), MNT_DETACH);
        }
    }
    ScopedBind(const ScopedBind &) = delete;
    ScopedBind &operator=(const ScopedBind &) = delete;

  private:
    std::string target_;
    bool bound_ = false;
};

// A child that holds the boot semaphore with a bare semaphore operation (as another program of
// the system would) until it is killed or told to go.
class SemaphoreHolder {
  public:
    SemaphoreHolder() {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            int id = -1;
            if (VELABootSemGet(&id) == 0) {
                _exit(1);
            }
            sembuf take{0, -1, SEM_UNDO};
            if (semop(id, &take, 1) != 0) {
                _exit(1);
            }
            (void)!write(ready[1], "h", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "holder did not take the semaphore";
        close(ready[0]);
    }
    ~SemaphoreHolder() { Kill(); }
    SemaphoreHolder(const SemaphoreHolder &) = delete;
    SemaphoreHolder &operator=(const SemaphoreHolder &) = delete;

    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// Waits until `count` processes wait for the boot semaphore to be free.
bool WaitForWaiters(int count) {
    for (int i = 0; i < 500; ++i) {
        if (semctl(BootSemId(), 0, GETNCNT) == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether child `pid` has ended (then its wait status is in *status).
bool Ended(pid_t pid, int *status) {
    return waitpid(pid, status, WNOHANG) == pid;
}

using BootLock = boot_test::BootLockBalance;

TEST_F(BootLock, OpenMountsTheBootPartitionAndCloseGivesEverythingBack) {
    ASSERT_EQ(VELABootMount(), 0);
    EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
              std::string(vela::platform::kBootPartition) + " ext2");
    EXPECT_EQ(InstallCount(), startCount_ + 1);
    EXPECT_EQ(BootSemValue(), 0);
    WriteFile(std::string(vela::platform::kBootMountPoint) + "/marker", "on the partition\n");
    EXPECT_EQ(VELABootUnmount(), 0);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
    EXPECT_EQ(InstallCount(), startCount_);
    EXPECT_EQ(BootSemValue(), 1);

    // What was written is on the partition itself: a fresh open finds it.
    ASSERT_EQ(VELABootMount(), 0);
    EXPECT_EQ(ReadFile(std::string(vela::platform::kBootMountPoint) + "/marker"),
              "on the partition\n");
    unlink((std::string(vela::platform::kBootMountPoint) + "/marker").c_str());
    EXPECT_EQ(VELABootUnmount(), 0);
}

TEST_F(BootLock, FactoryPartitionAndTheDefaultDevice) {
    ASSERT_EQ(VELAFactoryMount(), 0);
    EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
              std::string(vela::platform::kFactoryPartition) + " ext2");
    EXPECT_EQ(InstallCount(), startCount_ + 1);
    EXPECT_EQ(VELAFactoryUnmount(), 0);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));

    ASSERT_EQ(VELABootPartitionAccess(nullptr, VELA_BOOT_ACCESS_OPEN), 0);
    EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
              std::string(vela::platform::kBootPartition) + " ext2");
    // The close does not look at the device it is given.
    EXPECT_EQ(VELABootPartitionAccess(vela::platform::kFactoryPartition, 7), 0);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
}

TEST_F(BootLock, FreshSemaphoreIsFreeAndOpenToAll) {
    const int old = BootSemId();
    if (old >= 0) {
        ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
    }
    int id = -1;
    ASSERT_EQ(VELABootSemGet(&id), 1);
    EXPECT_EQ(id, BootSemId());
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    semid_ds info{};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &info), 0);
    EXPECT_EQ(info.sem_perm.mode & 0777, 0666u);
    EXPECT_EQ(info.sem_nsems, 1u);
    EXPECT_EQ(VELABootSemGet(nullptr), 0);
}

TEST_F(BootLock, SemaphoreLeftByAnEarlierRunIsOpenedNotReset) {
    const int old = BootSemId();
    if (old >= 0) {
        ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
    }
    const int left = semget(kVelaBootSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(left, 0);
    ASSERT_EQ(semctl(left, 0, SETVAL, 0), 0);  // held by someone else
    int id = -1;
    ASSERT_EQ(VELABootSemGet(&id), 1);
    EXPECT_EQ(id, left);
    EXPECT_EQ(semctl(left, 0, GETVAL), 0) << "an existing set must keep its value";
    // Its value decides: once given back, the lock can be taken.
    ASSERT_EQ(semctl(left, 0, SETVAL, 1), 0);
    ASSERT_EQ(VELABootMount(), 0);
    EXPECT_EQ(VELABootUnmount(), 0);
}

TEST_F(BootLock, OpenWaitsWhileAnotherProcessHoldsTheLock) {
    // The first holder is another updater: it takes the whole lock and gives it back in order.
    int go[2];
    int ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(go[1]);
        close(ready[0]);
        const int locked = VELABootLock();
        (void)!write(ready[1], "h", 1);
        char byte;
        (void)!read(go[0], &byte, 1);
        _exit(locked == 1 && VELABootUnlock() == 1 ? 0 : 1);
    }
    close(go[0]);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(InstallCount(), startCount_ + 1);

    const pid_t opener = fork();
    if (opener == 0) {
        const int opened = VELABootMount();
        _exit(opened == 0 && VELABootUnmount() == 0 ? 0 : 1);
    }
    EXPECT_TRUE(WaitForWaiters(1)) << "the open does not wait for the semaphore";
    int status = 0;
    EXPECT_FALSE(Ended(opener, &status));
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));

    (void)!write(go[1], "g", 1);
    close(go[1]);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(waitpid(opener, &status, 0), opener);
    EXPECT_EQ(status, 0) << "the open did not go on once the lock was free";
}

TEST_F(BootLock, KilledHolderGivesTheSemaphoreBack) {
    SemaphoreHolder holder;
    EXPECT_EQ(BootSemValue(), 0);
    const pid_t opener = fork();
    if (opener == 0) {
        const int opened = VELABootMount();
        _exit(opened == 0 && VELABootUnmount() == 0 ? 0 : 1);
    }
    EXPECT_TRUE(WaitForWaiters(1));
    holder.Kill();  // SEM_UNDO: the kernel gives back what the holder took
    int status = -1;
    ASSERT_EQ(waitpid(opener, &status, 0), opener);
    EXPECT_EQ(status, 0);

    // The same holds for the updater itself dying with the partition open.
    const pid_t dying = fork();
    if (dying == 0) {
        if (VELABootLock() == 1) {
            kill(getpid(), SIGKILL);
        }
        _exit(1);
    }
    ASSERT_EQ(waitpid(dying, &status, 0), dying);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(BootSemValue(), 1);
    // The kernel's count is not undone; whoever restarts the installation lowers it.
    EXPECT_EQ(InstallCount(), startCount_ + 1);
    WriteFile(vela::platform::kInstallFlag, "0");
}

// Where the opener below reports that its signal handler ran.
int gCaughtFd = -1;

void NoteCaught(int) {
    (void)!write(gCaughtFd, "c", 1);
}

// A signal caught while the open waits for the lock does not end the wait: the open goes on once
// the holder lets go.
TEST_F(BootLock, SignalCaughtDuringTheWaitDoesNotEndIt) {
    SemaphoreHolder holder;
    int caught[2];
    ASSERT_EQ(pipe(caught), 0);
    const pid_t opener = fork();
    if (opener == 0) {
        close(caught[0]);
        gCaughtFd = caught[1];
        // A handler without SA_RESTART: the semaphore wait returns EINTR when it runs.
        struct sigaction handler {};
        handler.sa_handler = NoteCaught;
        sigemptyset(&handler.sa_mask);
        sigaction(SIGUSR1, &handler, nullptr);
        const int opened = VELABootMount();
        _exit(opened == 0 && VELABootUnmount() == 0 ? 0 : 1);
    }
    close(caught[1]);
    ASSERT_TRUE(WaitForWaiters(1));
    ASSERT_EQ(kill(opener, SIGUSR1), 0);
    char byte = 0;
    ASSERT_EQ(read(caught[0], &byte, 1), 1) << "the handler did not run";
    close(caught[0]);
    EXPECT_TRUE(WaitForWaiters(1)) << "the open stopped waiting";
    int status = -1;
    const bool gaveUp = Ended(opener, &status);
    EXPECT_FALSE(gaveUp) << "the open gave up when the signal came";
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));

    holder.Kill();
    if (!gaveUp) {
        ASSERT_EQ(waitpid(opener, &status, 0), opener);
    }
    EXPECT_EQ(status, 0) << "the open did not go on once the lock was free";
    SyncSyslog();
    EXPECT_TRUE(SyslogWith("Wait fail").empty());
}

// A holder killed with the partition open: the kernel gives back its semaphore but not its mount
// nor its raise of the count. Lowers the count again as whoever restarts the installation would.
void KillHolderWithThePartitionOpen() {
    const pid_t dying = fork();
    if (dying == 0) {
        if (VELABootMount() == 0) {
            kill(getpid(), SIGKILL);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(dying, &status, 0), dying);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the holder did not open the partition";
    EXPECT_EQ(BootSemValue(), 1);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 1);
    WriteFile(vela::platform::kInstallFlag, "0");
}

TEST_F(BootLock, MountLeftByAKilledHolderIsRemovedByTheNextOpen) {
    KillHolderWithThePartitionOpen();
    ASSERT_EQ(VELABootMount(), 0);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 1) << "mounted over the stale mount";
    EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
              std::string(vela::platform::kBootPartition) + " ext2");
    EXPECT_EQ(InstallCount(), startCount_ + 1);
    EXPECT_EQ(VELABootUnmount(), 0);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 0);
    SyncSyslog();
    EXPECT_TRUE(LoggedByOperation(
        kUnitName, "removed a stale mount at /tmp/bootmnt left by a holder that died"));

    // The factory partition opens the same way over a stale boot partition mount.
    KillHolderWithThePartitionOpen();
    ASSERT_EQ(VELAFactoryMount(), 0);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 1);
    EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
              std::string(vela::platform::kFactoryPartition) + " ext2");
    EXPECT_EQ(VELAFactoryUnmount(), 0);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 0);
}

TEST_F(BootLock, StaleMountThatCannotBeRemovedFailsTheOpen) {
    KillHolderWithThePartitionOpen();
    {
        // Something still uses the stale mount: it cannot be unmounted.
        vela::UniqueFd user(
            open(vela::platform::kBootMountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(user);
        EXPECT_EQ(VELABootMount(), -1);
        EXPECT_EQ(BootSemValue(), 1);
        EXPECT_EQ(InstallCount(), startCount_);
        EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 1);
    }
    SyncSyslog();
    EXPECT_TRUE(LoggedByOperation(kUnitName,
                                  "failed to remove the stale mount at /tmp/bootmnt "
                                  "(errno:" +
                                      std::to_string(EBUSY) + ")"));
    // Once nothing uses it, the next open removes it.
    ASSERT_EQ(VELABootMount(), 0);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 1);
    EXPECT_EQ(VELABootUnmount(), 0);
    EXPECT_EQ(MountsAt(vela::platform::kBootMountPoint), 0);
}

TEST_F(BootLock, CountThatCannotBeRaisedFailsTheOpenWithTheSemaphoreFree) {
    {
        ScopedBind full("/dev/full", vela::platform::kInstallFlag);
        EXPECT_EQ(VELABootMount(), -1);
        EXPECT_EQ(VELABootLock(), 0);
    }
    EXPECT_EQ(BootSemValue(), 1);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
    SyncSyslog();
    EXPECT_TRUE(
        LoggedByOperation(kUnitName, "failed to inc refcnt on /proc/sys/kernel/vela_install_flag"));
}

TEST_F(BootLock, CountEntryThatCannotBeOpened) {
    {
        ScopedBind readOnly(vela::platform::kInstallFlag, vela::platform::kInstallFlag, true);
        EXPECT_EQ(VELABootMount(), -1);
        EXPECT_EQ(BootSemValue(), 1);
        SyncSyslog();
        EXPECT_TRUE(
            LoggedByOperation(kUnitName, "failed to open /proc/sys/kernel/vela_install_flag"));

        // The unlock still releases the semaphore when it cannot lower the count.
        int id = -1;
        ASSERT_EQ(VELABootSemGet(&id), 1);
        sembuf take{0, -1, SEM_UNDO};
        ASSERT_EQ(semop(id, &take, 1), 0);
        EXPECT_EQ(VELABootUnlock(), 0);
        EXPECT_EQ(BootSemValue(), 1);
    }
}

TEST_F(BootLock, CountThatCannotBeLoweredStillReleasesTheSemaphore) {
    if (startCount_ != 0) {
        GTEST_SKIP() << "the stand-in refuses to lower only below 0";
    }
    int id = -1;
    ASSERT_EQ(VELABootSemGet(&id), 1);
    sembuf take{0, -1, SEM_UNDO};
    ASSERT_EQ(semop(id, &take, 1), 0);
    EXPECT_EQ(VELABootUnlock(), 0);
    EXPECT_EQ(BootSemValue(), 1);
    SyncSyslog();
    EXPECT_TRUE(
        LoggedByOperation(kUnitName, "failed to dec refcnt on /proc/sys/kernel/vela_install_flag"));
}

TEST_F(BootLock, CloseWithNothingMountedStillGivesTheLockBack) {
    ASSERT_EQ(VELABootLock(), 1);
    EXPECT_EQ(InstallCount(), startCount_ + 1);
    EXPECT_EQ(VELABootUnmount(), 0);
}

TEST_F(BootLock, MountFailuresGiveTheLockBack) {
    // Neither ext2 nor vfat: the second attempt's error is the one reported.
    EXPECT_EQ(VELABootPartitionAccess("/dev/null", VELA_BOOT_ACCESS_OPEN), -1);
    EXPECT_EQ(BootSemValue(), 1);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
    SyncSyslog();
    const auto failed = SyslogWith("failed to mount boot device /dev/null /tmp/bootmnt (errno:");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind(std::string(kUnitName) + "(", 0), 0u) << failed[0];

    // The mount directory cannot be made: a file is in the way, or /tmp is read-only.
    rmdir(vela::platform::kBootMountPoint);
    WriteFile(vela::platform::kBootMountPoint, "in the way");
    EXPECT_EQ(VELABootMount(), -1);
    unlink(vela::platform::kBootMountPoint);
    {
        auto readOnly = testing_support::ScopedMount::Tmpfs("/tmp", 64, "ro");
        ASSERT_TRUE(readOnly->mounted());
        EXPECT_EQ(VELABootMount(), -1);
    }
    SyncSyslog();
    EXPECT_EQ(SyslogWith("failed to mkdir.").size(), 2u);
    EXPECT_TRUE(LoggedByOperation(kUnitName, "failed to mkdir."));
}

TEST_F(BootLock, PlantedLinkDoesNotRedirectTheMount) {
    const std::string elsewhere = "/tmp/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    rmdir(vela::platform::kBootMountPoint);
    ASSERT_EQ(symlink(elsewhere.c_str(), vela::platform::kBootMountPoint), 0);
    ASSERT_EQ(VELABootMount(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(vela::platform::kBootMountPoint, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
              std::string(vela::platform::kBootPartition) + " ext2");
    EXPECT_FALSE(IsMountPoint(elsewhere));
    EXPECT_EQ(VELABootUnmount(), 0);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
    rmdir(vela::platform::kBootMountPoint);
    rmdir(elsewhere.c_str());
}

// What another user of the shared /tmp put at the mount directory's name first is neither mounted
// over nor kept in the way: an empty directory is removed, a directory with files is renamed
// aside with them, anything else is unlinked, and the partition is mounted on a directory of ours.
TEST_F(BootLock, NameTakenByAnotherUserIsClearedAndOurDirectoryMounted) {
    constexpr uid_t kOther = 65534;
    const std::string kept = std::string(vela::platform::kBootMountPoint) + "/kept";
    // Whatever a failed case leaves at the name goes with the test.
    auto cleanUp = vela::ScopeGuard([] {
        umount2(vela::platform::kBootMountPoint, MNT_DETACH);
        testing_support::RemoveTree(vela::platform::kBootMountPoint);
    });
    struct Case {
        const char *what;
        std::function<void()> plant;
    } const cases[] = {
        {"empty directory", [] { ASSERT_EQ(mkdir(vela::platform::kBootMountPoint, 0777), 0); }},
        {"directory with a file",
         [&] {
             ASSERT_EQ(mkdir(vela::platform::kBootMountPoint, 0777), 0);
             WriteFile(kept, "kept");
         }},
        {"regular file", [] { WriteFile(vela::platform::kBootMountPoint, "in the way"); }},
        {"FIFO", [] { ASSERT_EQ(mkfifo(vela::platform::kBootMountPoint, 0666), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rmdir(vela::platform::kBootMountPoint);
        c.plant();
        ASSERT_EQ(lchown(vela::platform::kBootMountPoint, kOther, kOther), 0);
        ASSERT_EQ(VELABootMount(), 0);
        struct stat st {};
        ASSERT_EQ(lstat(vela::platform::kBootMountPoint, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
                  std::string(vela::platform::kBootPartition) + " ext2");
        EXPECT_EQ(VELABootUnmount(), 0);
        EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
        ASSERT_EQ(lstat(vela::platform::kBootMountPoint, &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << "the directory left behind is ours";
    }
    // The directory with a file is kept beside the name for its owner.
    std::vector<std::string> aside;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().string().rfind(std::string(vela::platform::kBootMountPoint) + ".", 0) ==
            0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0] + "/kept"), "kept");
    std::filesystem::remove_all(aside[0]);
    rmdir(vela::platform::kBootMountPoint);
}

TEST_F(BootLock, DeviceBusyFailsAtOnceWithoutAMessage) {
    // Someone else has the partition open exclusively: the kernel refuses the mount with EBUSY.
    vela::UniqueFd exclusive(open(vela::platform::kBootPartition, O_RDONLY | O_EXCL | O_CLOEXEC));
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(VELABootMount(), -1);
    EXPECT_EQ(VELABootDeviceMount(vela::platform::kBootPartition, vela::platform::kBootMountPoint),
              -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
    SyncSyslog();
    EXPECT_TRUE(SyslogWith("failed to mount").empty());
}

TEST_F(BootLock, PartitionHoldClosesExactlyOnce) {
    {
        auto hold = updater::BootPartitionHold::OpenBoot();
        ASSERT_TRUE(hold);
        EXPECT_EQ(hold.partition(), updater::BootPartition::kBoot);
        EXPECT_EQ(InstallCount(), startCount_ + 1);
        auto moved = std::move(hold);
        EXPECT_FALSE(hold);
        EXPECT_TRUE(moved);
        moved.Close();
        EXPECT_FALSE(moved);
        EXPECT_EQ(InstallCount(), startCount_);
        EXPECT_EQ(BootSemValue(), 1);
    }
    // A second close would have raised the semaphore to 2.
    EXPECT_EQ(BootSemValue(), 1);
    EXPECT_EQ(InstallCount(), startCount_);

    {
        auto hold = updater::BootPartitionHold::OpenFactory();
        ASSERT_TRUE(hold);
        EXPECT_EQ(MountedAt(vela::platform::kBootMountPoint),
                  std::string(vela::platform::kFactoryPartition) + " ext2");
    }
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
}

TEST_F(BootLock, FailedOpenLeavesAnEmptyHoldThatClosesNothing) {
    {
        ScopedBind full("/dev/full", vela::platform::kInstallFlag);
        auto hold = updater::BootPartitionHold::OpenBoot();
        EXPECT_FALSE(hold);
        EXPECT_EQ(hold.partition(), updater::BootPartition::kNone);
    }
    EXPECT_EQ(BootSemValue(), 1);
    {
        vela::UniqueFd exclusive(
            open(vela::platform::kFactoryPartition, O_RDONLY | O_EXCL | O_CLOEXEC));
        auto hold = updater::BootPartitionHold::OpenFactory();
        EXPECT_FALSE(hold);
        hold.Close();
    }
    EXPECT_EQ(BootSemValue(), 1);
}

// The probe program beside this test, run with the mount shim preloaded: "vfat" mounts are
// carried out as ext4, which the "ext2" attempt refuses, and every mount call is recorded.
class VfatStandIn : public boot_test::BootLockBalance {
  protected:
    std::string Probe(const std::string &device) {
        unlink(kMountLog);
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string probe(self, n > 0 ? static_cast<size_t>(n) : 0);
        probe = probe.substr(0, probe.rfind('/')) + "/boot_mount_probe";
        const std::string command =
            "LD_PRELOAD=" + vela::ShellQuote(getenv("APPLIANCE_MOUNT_SHIM")) +
            " APPLIANCE_MOUNT_LOG=" + kMountLog + " APPLIANCE_VFAT_AS=ext4 " +
            vela::ShellQuote(probe) + " " + vela::ShellQuote(device);
        std::string output;
        FILE *pipe = popen(command.c_str(), "r");
        char buffer[256];
        size_t got = 0;
        while (pipe != nullptr && (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, got);
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return output;
    }
    // The recorded mount calls: "<fstype> <flags> <source> <target> <errno>".
    std::vector<std::string> MountCalls() {
        std::vector<std::string> calls;
        std::istringstream log(ReadFile(kMountLog));
        std::string line;
        while (std::getline(log, line)) {
            calls.push_back(line);
        }
        return calls;
    }
    static constexpr char kMountLog[] = "/tmp/mount-calls";
};

TEST_F(VfatStandIn, SecondFileSystemMountsSilently) {
    testing_support::ScopedBlockDevice vfat("/dev/velafat", 8 << 20, "ext4");
    ASSERT_TRUE(vfat.ok());
    EXPECT_EQ(Probe("/dev/velafat"), "open 0\nmounted ext4\nclosed\n");
    const auto calls = MountCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("ext2 0x8000 /dev/velafat /tmp/bootmnt ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0], "ext2 0x8000 /dev/velafat /tmp/bootmnt 0");
    EXPECT_EQ(calls[1], "vfat 0x8000 /dev/velafat /tmp/bootmnt 0");
    SyncSyslog();
    EXPECT_TRUE(SyslogWith("failed to mount").empty());
    EXPECT_FALSE(IsMountPoint(vela::platform::kBootMountPoint));
}

TEST_F(VfatStandIn, BusyDeviceIsNotTriedAgain) {
    testing_support::ScopedBlockDevice vfat("/dev/velafat", 8 << 20, "ext4");
    ASSERT_TRUE(vfat.ok());
    vela::UniqueFd exclusive(open("/dev/velafat", O_RDONLY | O_EXCL | O_CLOEXEC));
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(Probe("/dev/velafat"), "open -1\n");
    const auto calls = MountCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "ext2 0x8000 /dev/velafat /tmp/bootmnt " + std::to_string(EBUSY));
    SyncSyslog();
    EXPECT_TRUE(SyslogWith("failed to mount").empty());
}

TEST_F(VfatStandIn, NeitherFileSystemReportsTheSecondError) {
    testing_support::ScopedBlockDevice blank("/dev/velablank", 8 << 20);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(Probe("/dev/velablank"), "open -1\n");
    const auto calls = MountCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("ext2 0x8000 /dev/velablank /tmp/bootmnt ", 0), 0u);
    ASSERT_EQ(calls[1].rfind("vfat 0x8000 /dev/velablank /tmp/bootmnt ", 0), 0u);
    const std::string error = calls[1].substr(calls[1].rfind(' ') + 1);
    SyncSyslog();
    EXPECT_EQ(
        SyslogWith("failed to mount boot device /dev/velablank /tmp/bootmnt (errno:" + error + ")")
            .size(),
        1u);
}

}  // namespace
