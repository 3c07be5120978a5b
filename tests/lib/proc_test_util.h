// Helpers of the process-execution tests: checking that a test left no child behind, running
// code whose orphans must come back to be reaped, and reading what a child's descriptors are.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/appliance.h"
#include "vlib_proc.h"

namespace proc_test {

// A copy of `program` in a directory anyone may enter, owned by uid:gid.
inline std::string OwnedCopy(const testing_support::TempDir &dir, const char *program, uid_t uid,
                             gid_t gid) {
    const std::string copy = dir / (std::to_string(uid) + "-" + std::to_string(gid));
    EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(VLIBCProcExecl("/bin/cp", 0, program, copy.c_str(), nullptr), 0);
    EXPECT_EQ(chown(copy.c_str(), uid, gid), 0);
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    return copy;
}

// Fails the test when a child of this process is still there (running or unreaped); reaps an
// unreaped one so later tests start clean.
inline void ExpectNoChildLeft() {
    errno = 0;
    const pid_t left = waitpid(-1, nullptr, WNOHANG);
    const int waitErrno = errno;
    EXPECT_EQ(left, -1) << "a child process was left behind";
    EXPECT_EQ(waitErrno, ECHILD);
}

// Runs `body` in a child while this process is a child subreaper, so that everything the body
// detaches is re-parented here rather than to the sandbox's first process; then waits for the
// body and for every orphan. Returns the body's wait status.
inline int RunWithOrphansReaped(const std::function<int()> &body) {
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = -1;
    waitpid(child, &status, 0);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    return status;
}

// What descriptor `fd` of process `pid` refers to: "/dev/null", "pipe:[...]", a path.
inline std::string DescriptorTarget(pid_t pid, int fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[256];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

}  // namespace proc_test
