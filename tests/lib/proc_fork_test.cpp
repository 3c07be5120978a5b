// VLIBCProcFork and VLIBCProcForkCloseIo: each child set-up flag in a real child, the detached
// grandchild, buffered output written once, fork failures, named locks never kept by children,
// and the child-process owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "proc_test_util.h"
#include "support/appliance.h"
#include "vlib_error.h"
#include "vlib_lock.h"
#include "vlib_proc.h"

extern char **environ;

using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::TempDir;

namespace {

class ProcFork : public testing::Test {
  protected:
    void TearDown() override { proc_test::ExpectNoChildLeft(); }
};

// In a throwaway child (so `prepare` changes nothing here): prepare, VLIBCProcFork(flags), and
// in the forked child evaluate `holds`. 1 when it held, 0 when not, other values on errors.
int Probe(int flags, const std::function<void()> &prepare, const std::function<bool()> &holds) {
    const int status = RunInChild([&] {
        prepare();
        const pid_t pid = VLIBCProcFork(flags);
        if (pid == 0) {
            _exit(holds() ? 1 : 0);
        }
        if (pid < 0) {
            return 10;
        }
        int childStatus = 0;
        if (waitpid(pid, &childStatus, 0) != pid || !WIFEXITED(childStatus)) {
            return 11;
        }
        return WEXITSTATUS(childStatus);
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : 20;
}

bool EnvironmentIs(const std::vector<std::string> &expected) {
    std::vector<std::string> actual;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        actual.emplace_back(*entry);
    }
    return actual == expected;
}

bool StdioOnDevNull() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (proc_test::DescriptorTarget(getpid(), fd) != "/dev/null") {
            return false;
        }
    }
    return true;
}

struct FlagCase {
    const char *name;
    int flag;
    std::function<void()> prepare;
    std::function<bool()> holds;
};

TEST_F(ProcFork, EachFlagSetsUpTheChildAndOnlyWhenGiven) {
    const FlagCase cases[] = {
        {"NICE0", VLIB_FORK_NICE0, [] { setpriority(PRIO_PROCESS, 0, 7); },
         [] {
             errno = 0;
             return getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
         }},
        {"PATH_ONLY keeps PATH", VLIB_FORK_PATH_ONLY,
         [] {
             setenv("PATH", "/bin:/usr/bin", 1);
             setenv("VELA_TEST_OTHER", "x", 1);
         },
         [] { return EnvironmentIs({"PATH=/bin:/usr/bin"}); }},
        {"PATH_ONLY without PATH", VLIB_FORK_PATH_ONLY,
         [] {
             unsetenv("PATH");
             setenv("VELA_TEST_OTHER", "x", 1);
         },
         [] { return EnvironmentIs({}); }},
        {"DEVNULL", VLIB_FORK_DEVNULL,
         [] {
             int fds[2];
             ASSERT_EQ(pipe(fds), 0);
             dup2(fds[0], 0);
             dup2(fds[1], 1);
             dup2(fds[1], 2);
         },
         StdioOnDevNull},
        {"CLOSE_FDS", VLIB_FORK_CLOSE_FDS,
         [] {
             const int fd = open("/dev/zero", O_RDONLY);
             dup2(fd, 3);
             dup2(fd, 40);
         },
         [] {
             return fcntl(3, F_GETFD) == -1 && fcntl(40, F_GETFD) == -1 && fcntl(2, F_GETFD) != -1;
         }},
        {"SETSID", VLIB_FORK_SETSID, [] {}, [] { return getsid(0) == getpid(); }},
        {"CHDIR_ROOT", VLIB_FORK_CHDIR_ROOT, [] { ASSERT_EQ(chdir("/tmp"), 0); },
         [] {
             char cwd[64];
             return getcwd(cwd, sizeof(cwd)) != nullptr && strcmp(cwd, "/") == 0;
         }},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Probe(c.flag, c.prepare, c.holds), 1);
        EXPECT_EQ(Probe(0, c.prepare, c.holds), 0) << "holds without the flag: proves nothing";
    }
}

TEST_F(ProcFork, CloseFdsAlsoClosesTheExtraDevNullDescriptor) {
    const auto highestOpen = [] {
        int highest = -1;
        for (int fd = 0; fd < 64; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                highest = fd;
            }
        }
        return highest == 2;
    };
    EXPECT_EQ(Probe(
                  VLIB_FORK_DEVNULL | VLIB_FORK_CLOSE_FDS, [] {}, highestOpen),
              1);
}

// The grandchild of a detach reports its parent and session; the caller's part must be over by
// then, and the grandchild belongs to someone else.
TEST_F(ProcFork, DetachLeavesAnOrphanedGrandchildThatLeadsItsSession) {
    const int status = proc_test::RunWithOrphansReaped([] {
        int go[2], report[2];
        if (pipe(go) != 0 || pipe(report) != 0) {
            return 30;
        }
        const pid_t caller = getpid();
        const pid_t result = VLIBCProcFork(VLIB_FORK_DETACH | VLIB_FORK_SETSID);
        if (result == 0) {
            char byte;
            if (read(go[0], &byte, 1) != 1) {
                _exit(1);
            }
            const pid_t facts[3] = {getpid(), getppid(), getsid(0)};
            _exit(write(report[1], facts, sizeof(facts)) == sizeof(facts) ? 0 : 1);
        }
        if (result != 1) {
            return 31;
        }
        if (write(go[1], "g", 1) != 1) {
            return 32;
        }
        pid_t facts[3];
        if (read(report[0], facts, sizeof(facts)) != sizeof(facts)) {
            return 33;
        }
        if (facts[1] == caller) {
            return 34;  // still the caller's child
        }
        if (facts[1] != getppid()) {
            return 35;  // not re-parented to the subreaper above the caller
        }
        if (facts[2] != facts[0]) {
            return 36;  // setsid ran before the second fork
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcFork, BufferedOutputReachesTheFileOnce) {
    TempDir dir;
    using ForkFn = pid_t (*)();
    const std::pair<const char *, ForkFn> forks[] = {
        {"VLIBCProcFork", [] { return VLIBCProcFork(0); }},
        {"VLIBCProcForkCloseIo", [] { return VLIBCProcForkCloseIo(); }},
    };
    for (const auto &[name, forkFn] : forks) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        FILE *file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("once", file);
        const pid_t pid = forkFn();
        if (pid == 0) {
            fflush(file);  // what exit() in the child would do
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        fclose(file);
        EXPECT_EQ(ReadFile(path), "once");
    }
}

TEST_F(ProcFork, ForkCloseIoPutsStdioOnDevNull) {
    const int status = RunInChild([] {
        int fds[2];
        if (pipe(fds) != 0) {
            return 2;
        }
        dup2(fds[1], 1);
        const pid_t pid = VLIBCProcForkCloseIo();
        if (pid == 0) {
            _exit(StdioOnDevNull() ? 0 : 1);
        }
        int childStatus = 0;
        if (pid < 0 || waitpid(pid, &childStatus, 0) != pid) {
            return 3;
        }
        return WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 4;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A user that owns no process on this machine, limited to `processes` processes: its forks fail.
void BecomeLimitedUser(rlim_t processes) {
    const rlimit limit{processes, processes};
    setrlimit(RLIMIT_NPROC, &limit);
    const gid_t gid = 54321;
    const uid_t uid = 54321;
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        _exit(99);
    }
}

TEST_F(ProcFork, ForkFailureIsReportedByEveryStarter) {
    struct Starter {
        const char *name;
        std::function<bool()> failsAsExpected;
    };
    const Starter starters[] = {
        {"VLIBCProcFork", [] { return VLIBCProcFork(0) == -1 && VLIBCErrGet() == VLIB_ERR_FORK; }},
        {"VLIBCProcExecl",
         [] {
             return VLIBCProcExecl("/bin/true", 0, nullptr) == -1 &&
                    VLIBCErrGet() == VLIB_ERR_PROGRAM;
         }},
        {"VLIBCProcExecv",
         [] {
             char *const argv[] = {const_cast<char *>("/bin/true"), nullptr};
             return VLIBCProcExecv("/bin/true", argv, 1) == -1;
         }},
        {"VLIBCProcForkCloseIo", [] { return VLIBCProcForkCloseIo() == -1; }},
        {"VLIBCProcPopen",
         [] {
             return VLIBCProcPopen("/bin/true", "r", nullptr) == nullptr &&
                    VLIBCErrGet() == VLIB_ERR_FORK;
         }},
        // As system() says: could not start (-1), not a shell that exited 127.
        {"vela::RunShellLine",
         [] {
             const vela::ShellStatus status = vela::RunShellLine("exit 0");
             return !status.ran && !status.exited && status.code == -1 && status.raw == -1;
         }},
        {"UPDTExecute", [] { return UPDTExecute("exit 0") == -1; }},
    };
    for (const Starter &starter : starters) {
        SCOPED_TRACE(starter.name);
        const int status = RunInChild([&] {
            BecomeLimitedUser(0);
            return starter.failsAsExpected() ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(testing_support::WaitForSyslog("lib/proc_fork_close_io:"));
    EXPECT_TRUE(testing_support::WaitForSyslog(" fork error, errno=Resource temporarily"));
    EXPECT_TRUE(testing_support::WaitForSyslog("failed to execute cmd=[exit 0], ret = -1"));
}

TEST_F(ProcFork, DetachReportsAFailedSecondFork) {
    const int status = RunInChild([] {
        // The caller and the intermediate child fit in the limit, the grandchild does not.
        BecomeLimitedUser(2);
        const pid_t result = VLIBCProcFork(VLIB_FORK_DETACH);
        if (result == 0) {
            _exit(0);
        }
        return result == -1 ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(testing_support::WaitForSyslog(
        "Failed to fork(). errno=[11/Resource temporarily unavailable]"));
}

}  // namespace

namespace {

// Whether another process can take the lock file at `path` exclusively right now.
bool OthersCanLock(const std::string &path) {
    const int status = RunInChild([&] {
        const int fd = open(path.c_str(), O_RDONLY);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
    });
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child that outlives the caller's hold must not keep the named lock taken: once the caller
// releases it, others get it although the child still runs.
TEST_F(ProcFork, ChildrenNeverKeepTheCallersNamedLocks) {
    ASSERT_EQ(VLIBCProcExecl("/bin/mkdir", 0, "-p", VLIB_LOCK_DIR, nullptr), 0);
    const std::string lockFile = std::string(VLIB_LOCK_DIR) + "lock_pkg";
    for (const int flag : {VLIB_FORK_UNLOCK, VLIB_FORK_CLOSE_FDS}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PKG | VLIB_LOCK_EXCLUSIVE, 0), 0);
        ASSERT_FALSE(OthersCanLock(lockFile));
        const pid_t child = VLIBCProcFork(flag);
        if (child == 0) {
            for (;;) {
                pause();
            }
        }
        ASSERT_GT(child, 0);
        ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_PKG), 0);
        EXPECT_TRUE(OthersCanLock(lockFile));
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }

    // A program on a pipe.
    ASSERT_EQ(VLIBCFileLock(VLIB_LOCK_PKG | VLIB_LOCK_EXCLUSIVE, 0), 0);
    vela::UniquePopen cat(VLIBCProcPopen("/bin/cat", "w", nullptr));
    ASSERT_TRUE(cat);
    ASSERT_EQ(VLIBCFileUnlock(VLIB_LOCK_PKG), 0);
    EXPECT_TRUE(OthersCanLock(lockFile));
    EXPECT_EQ(VLIBCProcPclose(cat.release()), 0);
    testing_support::RemoveTree("/run/velasdk");
}

// The child-process owner: a child still held when the owner goes is killed and reaped; a child
// waited for through the owner is let go, and its status is the caller's.
TEST_F(ProcFork, ChildOwnerLeavesNoChildBehind) {
    {
        const pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        vela::UniqueChild child(pid);
    }
    proc_test::ExpectNoChildLeft();

    const pid_t pid = fork();
    if (pid == 0) {
        _exit(42);
    }
    ASSERT_GT(pid, 0);
    vela::UniqueChild child(pid);
    int status = 0;
    ASSERT_EQ(vela::WaitUniqueChild(child, &status), pid);
    EXPECT_FALSE(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
