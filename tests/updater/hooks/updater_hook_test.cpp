// Version hooks: each action in a child of its own with its exit byte as result (a child ended by a
// signal fails), no child left behind, the build number choosing the versioned entries, soft and
// hard pre-update failures, post-update failures never returned, and the two constant tables.
#include "updater/hooks/updater_hook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "hooks_test_util.h"
#include "support/appliance.h"
#include "support/stand_in.h"

using hooks_test::CountLogged;
using testing_support::PathExists;
using testing_support::WaitForSyslog;

namespace {

// MarkRan appends one "ran" line per call, and MarkerCount counts them.
constexpr char kRanMarker[] = "/tmp/hook-action-ran";

int ReturnZero() {
    return 0;
}
int ReturnSeven() {
    return 7;
}
// Only the low 8 bits of an exit status survive, so 256 becomes 0.
int Return256() {
    return 256;
}
// 300 - 256 = 44.
int Return300() {
    return 300;
}
int Abort() {
    // SIGABRT ends the child, and the expected result is 128 + 6.
    abort();
}
int KillSelf() {
    kill(getpid(), SIGKILL);
    return 0;
}
// 0 when standard input, output and error are all "/dev/null".
int StdioOnDevNull() {
    struct stat devNull {};
    if (stat("/dev/null", &devNull) != 0) {
        return 1;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat info {};
        // The return value tells the checks apart: 1 when /dev/null cannot be examined, 2 when a
        // stream is not that character device.
        if (fstat(fd, &info) != 0 || info.st_rdev != devNull.st_rdev || !S_ISCHR(info.st_mode)) {
            return 2;
        }
    }
    return 0;
}
// Leaves a marker, so the test can tell the action ran, and succeeds.
int MarkRan() {
    FILE *marker = fopen(kRanMarker, "a");
    if (marker == nullptr) {
        return 1;
    }
    fputs("ran\n", marker);
    fclose(marker);
    return 0;
}
int MarkRanAndFail() {
    MarkRan();
    return 3;
}

// Every child started by the hooks has been reaped.
bool NoChildLeft() {
    int status = 0;
    // Returns true only when the process has no children at all. A running child makes waitpid
    // return 0, and a zombie makes it return a pid, which also reaps it.
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

int MarkerCount() {
    const std::string content = testing_support::ReadFile(kRanMarker);
    int count = 0;
    for (size_t at = content.find("ran"); at != std::string::npos;
         at = content.find("ran", at + 1)) {
        ++count;
    }
    return count;
}

class HookTest : public testing::Test {
  protected:
    void SetUp() override {
        testing_support::RemoveTree(kRanMarker);
        hooks_test::ClearLog();
    }
    void TearDown() override {
        testing_support::RemoveTree(kRanMarker);
        // Every test must leave no child behind, not only the test that checks it after each case.
        EXPECT_TRUE(NoChildLeft());
    }
};

TEST_F(HookTest, ChildResultIsTheExitByteAndASignalIsAFailure) {
    const struct {
        const char *name;
        int (*action)(void);
        int expected;
    } cases[] = {
        {"zero", ReturnZero, 0},
        {"seven", ReturnSeven, 7},
        {"256 is exit status 0", Return256, 0},
        {"300 keeps its low byte", Return300, 44},
        {"abort", Abort, 128 + SIGABRT},
        {"killed", KillSelf, 128 + SIGKILL},
        {"standard streams on /dev/null", StdioOnDevNull, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunHookInChild(c.action), c.expected);
        EXPECT_TRUE(NoChildLeft());
    }
    EXPECT_TRUE(WaitForSyslog("hook action ended by signal 6"));
    EXPECT_TRUE(WaitForSyslog("hook action ended by signal 9"));
    // A null action is refused with -1.
    EXPECT_EQ(RunHookInChild(nullptr), -1);
}

TEST_F(HookTest, EntryRunsWhenVersionIsZeroOrNotBelowTheBuild) {
    EXPECT_EQ(RunHookEntry(nullptr, 1), -1);
    EXPECT_TRUE(WaitForSyslog("bad parameter"));

    const VersionHookEntry always = {0, MarkRan, HOOK_TYPE_HARD};
    // Version 0 runs whatever the build. 4000000000 still fits in an unsigned 32-bit value.
    EXPECT_EQ(RunHookEntry(&always, 4000000000u), 0);
    EXPECT_EQ(MarkerCount(), 1);
    EXPECT_EQ(CountLogged("execute hook action for version"), 0);

    const VersionHookEntry versioned = {100, MarkRan, HOOK_TYPE_SOFT};
    EXPECT_EQ(RunHookEntry(&versioned, 100), 0);
    EXPECT_EQ(MarkerCount(), 2);
    EXPECT_TRUE(WaitForSyslog("execute hook action for version: 100"));

    hooks_test::ClearLog();
    // A build of 101 is above version 100, so the entry is skipped.
    EXPECT_EQ(RunHookEntry(&versioned, 101), 0);
    EXPECT_EQ(MarkerCount(), 2) << "a newer system skips the entry";
    EXPECT_EQ(CountLogged("updater_hook:"), 0) << "skipped silently";

    const VersionHookEntry failing = {100, MarkRanAndFail, HOOK_TYPE_SOFT};
    // Build 0 is not above 100, so the entry runs and its exit byte 3 is returned.
    EXPECT_EQ(RunHookEntry(&failing, 0), 3);
    EXPECT_TRUE(WaitForSyslog("failed to execute action: 100"));
    const VersionHookEntry crashing = {0, Abort, HOOK_TYPE_SOFT};
    // 128 + SIGABRT.
    EXPECT_EQ(RunHookEntry(&crashing, 0), 128 + SIGABRT) << "a crash is never a success";
}

TEST_F(HookTest, PreTableStopsAtAHardFailureOnlyAndPostTableNeverFails) {
    // The zero-action entry ends the table.
    const VersionHookEntry softThenHard[] = {
        {0, MarkRanAndFail, HOOK_TYPE_SOFT},
        {0, MarkRan, HOOK_TYPE_HARD},
        {0, ReturnSeven, HOOK_TYPE_HARD},
        {0, MarkRan, HOOK_TYPE_SOFT},
        {0, nullptr, 0},
    };
    // With 1 the table runs as pre-update. The soft failure of the first entry is passed over, and
    // the hard entry returning 7 stops the run.
    EXPECT_EQ(RunHookTable(softThenHard, 1, 0), 7);
    EXPECT_EQ(MarkerCount(), 2) << "the entry after the hard failure does not run";
    EXPECT_TRUE(WaitForSyslog("upgrade flow is interruptted by hard type pre-hook, err=7"));

    hooks_test::ClearLog();
    testing_support::RemoveTree(kRanMarker);
    const VersionHookEntry post[] = {
        {5, MarkRanAndFail, HOOK_TYPE_HARD},
        {0, Abort, HOOK_TYPE_HARD},
        {0, MarkRan, HOOK_TYPE_HARD},
        {0, nullptr, 0},
    };
    // As post-update, failing and crashing entries are only logged and the result stays 0. Version
    // 5 still runs at build 0.
    EXPECT_EQ(RunHookTable(post, 0, 0), 0);
    EXPECT_EQ(MarkerCount(), 2) << "every post-update entry runs";
    EXPECT_TRUE(WaitForSyslog("post-hook of version 5 failed, err=3"));
    // 134 is 128 + SIGABRT.
    EXPECT_TRUE(WaitForSyslog("post-hook of version 0 failed, err=134"));
}

TEST_F(HookTest, ConstantTablesInRunOrder) {
    // Only entries 1 to 3 of the pre-update table and entry 1 of the post-update table are
    // checked.
    ASSERT_EQ(kPreUpdateHooks[1].action, HAUpdatePreHook);
    EXPECT_EQ(kPreUpdateHooks[1].version, 0u);
    EXPECT_EQ(kPreUpdateHooks[1].type, static_cast<uint32_t>(HOOK_TYPE_HARD));
    ASSERT_EQ(kPreUpdateHooks[2].action, UpdateVelaPKIVaultKey);
    EXPECT_EQ(kPreUpdateHooks[2].version, 23722u);
    EXPECT_EQ(kPreUpdateHooks[2].type, static_cast<uint32_t>(HOOK_TYPE_SOFT));
    EXPECT_EQ(kPreUpdateHooks[3].action, nullptr);
    EXPECT_EQ(kPostUpdateHooks[1].action, nullptr);
}

// The pre-update run of the real tables on a node without high availability and without a vault:
// the vault key update runs on build 23722 and earlier, and its failure is soft.
TEST_F(HookTest, VaultUpdateRunsUpToBuild23722AndItsFailureIsSoft) {
    const struct {
        const char *buildNumber;
        bool runsVaultUpdate;
    } cases[] = {{"23722", true}, {"23723", false}, {"", true}, {"100", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buildNumber);
        hooks_test::ClearLog();
        hooks_test::ScopedBuildNumber build(c.buildNumber);
        // No vault exists, so the vault update fails, but the failure is soft and the run still
        // returns 0.
        EXPECT_EQ(RunVersionHooks(1), 0);
        EXPECT_EQ(CountLogged("execute hook action for version: 23722"), c.runsVaultUpdate ? 1 : 0);
        EXPECT_EQ(CountLogged("UpdateVelaPKIVaultKey fail (load)"), c.runsVaultUpdate ? 1 : 0);
        EXPECT_EQ(CountLogged("Failed to get buildnum from /etc.defaults/VERSION"),
                  *c.buildNumber == '\0' ? 1 : 0);
        EXPECT_EQ(CountLogged("interruptted"), 0);
    }
}

TEST_F(HookTest, FailingHighAvailabilityHookEndsThePreRunWithItsResult) {
    hooks_test::ScopedBuildNumber build("23722");
    hooks_test::ScopedActiveHaNode activeNode;
    testing_support::ScopedStandIn velaha("velaha", "/usr/vela/velaha/sbin/velaha");
    // The high-availability pre-hook is hard, so its exit byte 255 ends the run before the entry
    // for 23722.
    ASSERT_TRUE(velaha.ok());  // it answers nothing: the status query fails
    EXPECT_EQ(RunVersionHooks(1), 255);
    EXPECT_TRUE(WaitForSyslog("Failed to get HA status"));
    EXPECT_TRUE(WaitForSyslog("upgrade flow is interruptted by hard type pre-hook, err=255"));
    EXPECT_EQ(CountLogged("execute hook action for version: 23722"), 0)
        << "the vault key update does not run";

    // With 0 the post-update table runs, and it contains no high-availability hook.
    EXPECT_EQ(RunVersionHooks(0), 0) << "the post-update table does not run the HA hook";
}

}  // namespace
