// High availability, its active role, system disaster recovery and dual head: the marker files
// decide before the settings, a settings answer is remembered in a marker, and SupportDualHead
// asks only once per process.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/appliance.h"
#include "vlib_ha.h"

using testing_support::ClearSyslog;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::WaitForSyslog;
using testing_support::WriteFile;

namespace {

// The defaults file carries the support_ha and support_dual_head keys in these tests, and the
// settings file carries runha and runsystemdr.
constexpr char kDefaults[] = "/etc.defaults/velainfo.conf";
constexpr char kSettings[] = "/etc/velainfo.conf";

class HaState : public ::testing::Test {
  protected:
    // Both files are snapshotted before anything changes so that Reset can restore them. Markers
    // are removed so that a leftover from an earlier run cannot decide an answer, and syslog is
    // cleared so that WaitForSyslog sees only this test's lines.
    void SetUp() override {
        defaults_ = ReadFile(kDefaults);
        settings_ = ReadFile(kSettings);
        RemoveMarkers();
        ClearSyslog();
    }
    void TearDown() override { Reset(); }
    // Back to the profile's settings and no markers.
    void Reset() {
        WriteFile(kDefaults, defaults_);
        WriteFile(kSettings, settings_);
        RemoveMarkers();
    }
    // RemoveTree rather than unlink, because several cases create markers as directories with
    // mkdir.
    static void RemoveMarkers() {
        for (const char *marker :
             {kHaRunningMarker, kHaNotRunningMarker, kDualHeadMarker, kNotDualHeadMarker,
              kHaRoleActiveMarker, kSystemDrRunningMarker, kSystemDrNotRunningMarker}) {
            RemoveTree(marker);
        }
    }
    // Appends to the snapshot, not to the file's current text, so a second Set on the same file
    // replaces the first. For example, "yes" followed by "no" leaves only "no".
    void Set(const char *path, const std::string &lines) {
        // Compares pointers, so callers pass the kDefaults constant itself; any other path is
        // written as settings_ plus the lines.
        WriteFile(path, (path == kDefaults ? defaults_ : settings_) + lines);
    }

  private:
    std::string defaults_;
    std::string settings_;
};

// Gives the calling child a read-only /tmp of its own; the mount goes with its namespace.
bool ReadOnlyTmp() {
    // The new mount namespace plus a recursively private root keeps the tmpfs from reaching the
    // parent's view. The read-only tmpfs hides the real /tmp, so any marker creation there fails.
    // Any step that fails short-circuits to false.
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) == 0;
}

// Runs `body` in a child, where SupportDualHead has not been asked yet; its result is the exit
// status.
int InChild(const std::function<int()> &body) {
    // A child ended by a signal gives -1, which never matches an expected 0 or 1.
    int status = RunInChild(body);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HaState, HaIsRunningMarkersThenSettings) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        int expected;
        // Whether kHaNotRunningMarker exists after the call. A "no" from the settings leaves it, a
        // "yes" from the settings does not, and a running marker that decides the answer leaves it
        // untouched.
        bool negativeMarkerAfter;
    } cases[] = {
        {"running marker wins",
         [] {
             WriteFile(kHaRunningMarker, "");
             WriteFile(kHaNotRunningMarker, "");
         },
         1, true},
        {"not-running marker wins over the settings",
         [this] {
             WriteFile(kHaNotRunningMarker, "");
             Set(kDefaults, "support_ha=\"yes\"\n");
             Set(kSettings, "runha=\"yes\"\n");
         },
         0, true},
        {"both settings yes",
         [this] {
             Set(kDefaults, "support_ha=\"yes\"\n");
             // Upper-case "YES" still counts, so the value is compared without regard to case.
             Set(kSettings, "runha=\"YES\"\n");
         },
         1, false},
        {"high availability supported but not run",
         [this] {
             Set(kDefaults, "support_ha=\"yes\"\n");
             Set(kSettings, "runha=\"no\"\n");
         },
         0, true},
        {"run without support", [this] { Set(kSettings, "runha=\"yes\"\n"); }, 0, true},
        {"any kind of file is a marker", [] { mkdir(kHaRunningMarker, 0755); }, 1, false},
        {"a directory at the not-running marker",
         [this] {
             mkdir(kHaNotRunningMarker, 0755);
             Set(kDefaults, "support_ha=\"yes\"\n");
             Set(kSettings, "runha=\"yes\"\n");
         },
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the profile's settings and no markers, so nothing from the
        // previous case leaks in.
        Reset();
        c.prepare();
        EXPECT_EQ(HAIsRunning(), c.expected);
        EXPECT_EQ(PathExists(kHaNotRunningMarker), c.negativeMarkerAfter);
    }
}

TEST_F(HaState, MarkerOfAnyKindIsNotTouchedAgain) {
    mkdir(kHaNotRunningMarker, 0755);
    EXPECT_EQ(HAIsRunning(), 0);
    EXPECT_EQ(HAIsRunning(), 0);
    // A line logged last and waited for makes sure the earlier messages have arrived before the
    // scan.
    syslog(LOG_ERR, "ha-test-sync");
    ASSERT_TRUE(WaitForSyslog("ha-test-sync"));
    for (const auto &line : testing_support::SyslogLines()) {
        // A marker that already exists, even a directory, is not created or logged about again on
        // the second call.
        EXPECT_EQ(line.text.find(kHaNotRunningMarker), std::string::npos) << line.text;
    }
}

TEST_F(HaState, HaIsRunningAsksAgainEveryTime) {
    // With no markers and the profile's settings the answer is 0. The running marker outranks the
    // not-running one, so the 1 below comes from reading the markers again, not from a held
    // answer.
    EXPECT_EQ(HAIsRunning(), 0);
    WriteFile(kHaRunningMarker, "");
    EXPECT_EQ(HAIsRunning(), 1);
}

TEST_F(HaState, HaIsRoleActiveNeedsRunningHaAndTheRoleMarker) {
    struct Case {
        const char *name;
        bool running;
        std::function<void()> role;
        int expected;
    } cases[] = {
        {"active node", true, [] { WriteFile(kHaRoleActiveMarker, ""); }, 1},
        {"passive node", true, [] {}, 0},
        {"role marker without high availability", false, [] { WriteFile(kHaRoleActiveMarker, ""); },
         0},
        {"a directory is no role marker", true, [] { mkdir(kHaRoleActiveMarker, 0755); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // High availability is decided by a marker, so only the role marker varies between cases.
        WriteFile(c.running ? kHaRunningMarker : kHaNotRunningMarker, "");
        c.role();
        EXPECT_EQ(HAIsRoleActive(), c.expected);
    }
}

TEST_F(HaState, SystemDrMarkersThenSettings) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        int expected;
        bool runningMarkerAfter;
        bool notRunningMarkerAfter;
    } cases[] = {
        {"running marker of any kind wins",
         [this] {
             mkdir(kSystemDrRunningMarker, 0755);
             WriteFile(kSystemDrNotRunningMarker, "");
             Set(kSettings, "runsystemdr=\"no\"\n");
         },
         1, true, true},
        {"not-running marker wins over the settings",
         [this] {
             // A dangling symlink still counts as the marker, and PathExists below must report it
             // as present.
             symlink("/nowhere", kSystemDrNotRunningMarker);
             Set(kSettings, "runsystemdr=\"yes\"\n");
         },
         0, false, true},
        {"settings yes are remembered", [this] { Set(kSettings, "runsystemdr=\"Yes\"\n"); }, 1,
         true, false},
        {"settings no are remembered", [this] { Set(kSettings, "runsystemdr=\"no\"\n"); }, 0, false,
         true},
        {"no setting at all", [] {}, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.prepare();
        EXPECT_EQ(SystemDRIsRunning(), c.expected);
        EXPECT_EQ(PathExists(kSystemDrRunningMarker), c.runningMarkerAfter);
        EXPECT_EQ(PathExists(kSystemDrNotRunningMarker), c.notRunningMarkerAfter);
    }
}

TEST_F(HaState, SystemDrKeepsItsAnswerWhenTheMarkerCannotBeMade) {
    Set(kSettings, "runsystemdr=\"yes\"\n");
    // Exit code 2 separates a failed namespace setup from a wrong answer.
    EXPECT_EQ(InChild([] {
                  if (!ReadOnlyTmp()) {
                      return 2;
                  }
                  // The answer stays 1 even though the running marker cannot be created in the
                  // read-only /tmp.
                  return SystemDRIsRunning() == 1 ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(WaitForSyslog("Failed to touch '/tmp/.systemdr.running'"));
    // The parent's /tmp never saw the tmpfs, so no marker exists there.
    EXPECT_FALSE(PathExists(kSystemDrRunningMarker));
}

TEST_F(HaState, SupportDualHeadMarkersThenSettings) {
    // Any kind of file is a marker.
    mkdir(kDualHeadMarker, 0755);
    // Each call runs in a fresh child because the answer is held per process.
    EXPECT_EQ(InChild(SupportDualHead), 1);
    RemoveMarkers();

    WriteFile(kNotDualHeadMarker, "");
    Set(kDefaults, "support_dual_head=\"yes\"\n");
    EXPECT_EQ(InChild(SupportDualHead), 0);
    RemoveMarkers();

    // The support_dual_head="yes" set above is still in the file, since RemoveMarkers does not
    // touch the settings. With no markers, the answer is 1 and the positive marker is made.
    EXPECT_EQ(InChild(SupportDualHead), 1);
    EXPECT_TRUE(PathExists(kDualHeadMarker));
    EXPECT_FALSE(PathExists(kNotDualHeadMarker));
    RemoveMarkers();

    // Replaces the earlier "yes", because Set appends to the snapshot.
    Set(kDefaults, "support_dual_head=\"no\"\n");
    EXPECT_EQ(InChild(SupportDualHead), 0);
    EXPECT_TRUE(PathExists(kNotDualHeadMarker));
    EXPECT_FALSE(PathExists(kDualHeadMarker));
}

TEST_F(HaState, SupportDualHeadIsAskedOncePerProcess) {
    EXPECT_EQ(InChild([] {
                  // The defaults carry no support_dual_head key here, so the first answer is 0.
                  // The markers are then flipped, yet the second call still gives 0 from the held
                  // answer.
                  const int first = SupportDualHead();
                  unlink(kNotDualHeadMarker);
                  WriteFile(kDualHeadMarker, "");
                  return first == 0 && SupportDualHead() == 0 ? 0 : 1;
              }),
              0);
}

TEST_F(HaState, SupportDualHeadKeepsItsAnswerWhenTheMarkerCannotBeMade) {
    Set(kDefaults, "support_dual_head=\"yes\"\n");
    EXPECT_EQ(InChild([] {
                  if (!ReadOnlyTmp()) {
                      return 2;
                  }
                  return SupportDualHead() == 1 ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(WaitForSyslog("Failed to touch '/tmp/.dualhead'"));
    EXPECT_FALSE(PathExists(kDualHeadMarker));
}

}  // namespace
