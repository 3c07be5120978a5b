// The real updater program in its two check modes on an installed system: "-p", the volume-wide
// check with the texts of the "-l" language beside the program, and "-k pre|post", the version
// hooks chosen by the running build. Exit statuses, the reason file, and no progress line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/stand_in.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "updater/hooks/hooks_test_util.h"
#include "vlib_ha.h"

using checks_test::KeyValueText;
using checks_test::LoggedAs;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = VELA_BINARY_DIR;
const std::string kUpdater = kBinaryDir + "/updater";

// The volume check leaves its "can_continue=" and "reason=" lines here. ClearState removes the
// file before each case, so a stale one appears only where a case writes it in prepare.
constexpr char kReasonFile[] = "/tmp/customized_reason";
// Run expects this file absent after any check-mode run. Only NetworkInstallIgnoresBothModes
// expects it written, as "A:-<status>:" followed by six spaces.
constexpr char kProgress[] = "/tmp/update.progress";
// The list item that opens each never-supported package in the reason, as the Asterisk case
// expects.
constexpr char kItem[] = "<li style=\"list-style-position: inside;\">";

// The English texts shipped beside the program.
const std::string kNotEnoughVersion =
    "This update cannot be installed on the running system. Please install VOS 6.0-7321 first, "
    "then try this update again.";
const std::string kNeverSupported =
    "These packages are no longer supported by the new release and will be stopped after the "
    "update:";
const std::string kDrRunning =
    "System disaster recovery is running. Please stop system disaster recovery before updating.";

// Builds the whole reason file. For example, Reason("yes", "") gives
// "can_continue=yes\nreason=\n", which is what a run that finds nothing leaves.
std::string Reason(const std::string &canContinue, const std::string &reason) {
    return "can_continue=" + canContinue + "\nreason=" + reason + "\n";
}

// Returns "(absent)" for a missing file, so one EXPECT_EQ can tell a missing reason file from an
// empty one.
std::string ReasonFile() {
    return PathExists(kReasonFile) ? ReadFile(kReasonFile) : "(absent)";
}

// Overwrites /etc.defaults/VERSION as the running system. The release is "major.minor", so
// ("6","0","7320") gives "6.0".
void RunningSystem(const std::string &major, const std::string &minor, const std::string &build) {
    checks_test::Keys keys = checks_test::ReleaseKeys(major, minor, build, major + "." + minor);
    // With an empty build, the last key of ReleaseKeys is dropped. The pre-hook test then expects
    // the "Failed to get buildnum" log line.
    if (build.empty()) {
        keys.pop_back();
    }
    WriteFile("/etc.defaults/VERSION", KeyValueText(keys));
}

// An unpacked update as the appliance has it: the program (a link to the built one), its texts
// and the update's VERSION.
class UpdaterModes : public ::testing::Test {
  protected:
    // Each test starts with "/initrd" present, which marks an installed system.
    // NetworkInstallIgnoresBothModes removes it.
    void SetUp() override {
        ClearState();
        testing_support::ClearSyslog();
        WriteFile("/initrd", "");
        // The program runs through this link, so its texts and its update VERSION (release 7.0,
        // build 40000) lie beside the path it was started from.
        fs::create_symlink(kUpdater, update_ / "updater");
        fs::copy(kBinaryDir + "/texts", update_ / "texts", fs::copy_options::recursive);
        WriteFile(
            update_ / "VERSION",
            KeyValueText(checks_test::PatchKeys(
                "vela_x86_64_vs920", checks_test::ReleaseKeys("7", "0", "40000"), 1000, 100)));
        // The default running system is 6.2-25556. Each volume-check case resets to this before
        // its prepare step.
        RunningSystem("6", "2", "25556");
    }
    void TearDown() override {
        ClearState();
        unlink("/initrd");
        // Unmounts whatever is left at /tmp/bootmnt and /tmpRoot, including after a run that
        // started a real update.
        testing_support::UnmountAll("/tmp/bootmnt");
        testing_support::UnmountAll("/tmpRoot");
    }

    // Removes the reason and progress files, the high-availability and disaster-recovery markers
    // and the Asterisk package. Each case then starts with none of them.
    static void ClearState() {
        for (const char *path :
             {kReasonFile, kProgress, kHaRunningMarker, kHaNotRunningMarker, kHaRoleActiveMarker,
              kSystemDrRunningMarker, kSystemDrNotRunningMarker, "/var/packages/Asterisk"}) {
            RemoveTree(path);
        }
        testing_support::RemoveVolumeTable();
    }

    // Runs the program from the update directory with `options`; its exit status, -1 when it did
    // not exit normally. The check modes never write a progress line. With `childSignalIgnored`
    // the program is handed SIGCHLD ignored, as a daemon or a shell after "trap '' CHLD" hands it.
    int Run(const std::vector<std::string> &options, bool checkMode = true,
            bool childSignalIgnored = false) {
        // argv[0] is the link in the update directory, not the built program.
        std::vector<std::string> argv = {update_ / "updater"};
        argv.insert(argv.end(), options.begin(), options.end());
        // The SIGCHLD disposition is set in the child before execv, because an ignored disposition
        // survives exec. The child returns 127 only if execv fails.
        const int status = testing_support::RunInChild([&argv, childSignalIgnored] {
            if (childSignalIgnored) {
                signal(SIGCHLD, SIG_IGN);
            }
            std::vector<char *> args;
            for (const std::string &arg : argv) {
                args.push_back(const_cast<char *>(arg.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            return 127;
        });
        // The network-install test passes checkMode false, because there a progress line is the
        // expected result.
        if (checkMode) {
            EXPECT_FALSE(PathExists(kProgress)) << ReadFile(kProgress);
        }
        // Syncs the system log so that the LoggedAs and CountLogged calls after Run see this run's
        // messages.
        checks_test::SyncSyslog();
        // A child killed by a signal gives -1, which never equals any expected exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Adds texts/<language>/strings beside the copied English texts, for the "-l" cases.
    void Texts(const std::string &language, const std::string &content) {
        fs::create_directories(update_ / ("texts/" + language));
        WriteFile(update_ / ("texts/" + language + "/strings"), content);
    }

    // Puts /etc.defaults/VERSION back after the test, since RunningSystem overwrites it.
    testing_support::ScopedFileRestore version_{"/etc.defaults/VERSION"};
    testing_support::TempDir update_;
};

TEST_F(UpdaterModes, VolumeCheckExitsWithItsResultAndLeavesTheReason) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::vector<std::string> options;
        int status;
        std::string reason;
    } const cases[] = {
        {"nothing found", [] {}, {"-p"}, 0, Reason("yes", "")},
        {"build 7320 of 6.0 needs an intermediate release",
         [] { RunningSystem("6", "0", "7320"); },
         {"-p"},
         62,
         Reason("no", kNotEnoughVersion)},
        {"system disaster recovery running",
         [] { WriteFile(kSystemDrRunningMarker, ""); },
         {"-p"},
         62,
         Reason("no", kDrRunning + "<br>")},
        {"an enabled never-supported package",
         [] {
             fs::create_directories("/var/packages/Asterisk");
             // The package counts only with its "enabled" file. The reason still says
             // can_continue=yes.
             WriteFile("/var/packages/Asterisk/enabled", "");
         },
         {"-p"},
         62,
         Reason("yes", kNeverSupported + kItem + "Asterisk</li><br>")},
        {"an empty language keeps English",
         [] { RunningSystem("6", "0", "7320"); },
         {"-l", "", "-p"},
         62,
         Reason("no", kNotEnoughVersion)},
        {"another language with its texts",
         [this] {
             RunningSystem("6", "0", "7320");
             // The German text has one %s, which the run fills with the required release "VOS
             // 6.0-7321".
             Texts("deu", "not_enough_version=\"Zuerst %s installieren.\"\n");
         },
         {"-p", "-l", "deu"},
         62,
         Reason("no", "Zuerst VOS 6.0-7321 installieren.")},
        {"a language code cut to seven characters",
         [this] {
             RunningSystem("6", "0", "7320");
             // The texts lie under "deutsch" while the option says "deutschland". The run still
             // finds them, so the code is cut to its first seven characters.
             Texts("deutsch", "not_enough_version=\"Zuerst %s.\"\n");
         },
         {"-l", "deutschland", "-p"},
         62,
         Reason("no", "Zuerst VOS 6.0-7321.")},
        {"another language without texts",
         [] { WriteFile(kReasonFile, Reason("yes", "stale")); },
         {"-p", "-l", "fre"},
         62,
         "(absent)"},
        {"the passive node of a high-availability pair",
         [] {
             // The running marker is set without the active-role marker. Even with release
             // 6.0-7320 the run exits 0 and leaves the earlier reason file untouched.
             WriteFile(kHaRunningMarker, "");
             RunningSystem("6", "0", "7320");
             WriteFile(kReasonFile, Reason("no", "from an earlier run"));
         },
         {"-p"},
         0,
         Reason("no", "from an earlier run")},
    };
    // ClearState and the default system run before prepare, so each case sets up only what it
    // changes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearState();
        RunningSystem("6", "2", "25556");
        c.prepare();
        EXPECT_EQ(Run(c.options), c.status);
        EXPECT_EQ(ReasonFile(), c.reason);
    }
}

TEST_F(UpdaterModes, VolumeCheckLogsWhatItRefusedOrCouldNotRead) {
    RunningSystem("6", "0", "7320");
    EXPECT_EQ(Run({"-p"}), 62);
    // Logged while refusing 6.0-7320.
    EXPECT_TRUE(LoggedAs("updater_util", "orgVOSVersion=600"));
    EXPECT_TRUE(LoggedAs("updater_util", "Version not enough"));

    testing_support::ClearSyslog();
    EXPECT_EQ(Run({"-p", "-l", "fre"}), 62);
    // A missing strings file is logged with the exact path the program tried.
    EXPECT_FALSE(
        checks_test::SyslogWith("Failed to get strings! " + update_ / "texts/fre/strings").empty());
}

// The pre-update hooks of the running build. A high-availability pair whose tool does not answer
// fails the hard high-availability hook with the tool's status.
TEST_F(UpdaterModes, PreHooksExitWithTheFirstHardFailure) {
    struct Case {
        const char *name;
        const char *build;
        bool silentActiveHaNode;
        int status;
        bool vaultUpdateRuns;
    } const cases[] = {
        {"a build newer than every versioned hook", "23723", false, 0, false},
        {"the last build of the vault key update, which fails softly", "23722", false, 0, true},
        {"no build number runs every versioned hook", "", false, 0, true},
        {"a high-availability hook that fails", "23722", true, 255, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearState();
        hooks_test::ClearLog();
        RunningSystem("6", "2", c.build);
        std::optional<hooks_test::ScopedActiveHaNode> activeNode;
        std::optional<testing_support::ScopedStandIn> velaha;
        if (c.silentActiveHaNode) {
            activeNode.emplace();
            velaha.emplace("velaha", "/usr/vela/velaha/sbin/velaha");
            ASSERT_TRUE(velaha->ok());
        }
        EXPECT_EQ(Run({"-k", "pre"}), c.status);
        // Build 23722 runs the 23722 hook, 23723 runs none, and an empty build runs every one. In
        // the high-availability case the hard failure comes first, so the 23722 action is never
        // logged.
        EXPECT_EQ(hooks_test::CountLogged("execute hook action for version: 23722"),
                  c.vaultUpdateRuns ? 1 : 0);
        // The vault key update logs its failure yet leaves the exit status 0.
        EXPECT_EQ(hooks_test::CountLogged("UpdateVelaPKIVaultKey fail"), c.vaultUpdateRuns ? 1 : 0);
        EXPECT_EQ(hooks_test::CountLogged("Failed to get buildnum from /etc.defaults/VERSION"),
                  *c.build == '\0' ? 1 : 0);
        // The interrupt message carries the failing hook's status, e.g. "err=255".
        EXPECT_EQ(hooks_test::CountLogged("upgrade flow is interruptted by hard type pre-hook, "
                                          "err=" +
                                          std::to_string(c.status)),
                  c.status != 0 ? 1 : 0);
        if (velaha) {
            EXPECT_FALSE(velaha->Calls().empty());
        }
        EXPECT_EQ(ReasonFile(), "(absent)");
    }
}

// Where the pre-update run fails, the post-update run has nothing that fails.
TEST_F(UpdaterModes, PostHooksExitZero) {
    RunningSystem("6", "2", "");
    hooks_test::ScopedActiveHaNode activeNode;
    testing_support::ScopedStandIn velaha("velaha", "/usr/vela/velaha/sbin/velaha");
    ASSERT_TRUE(velaha.ok());
    hooks_test::ClearLog();
    EXPECT_EQ(Run({"-k", "post"}), 0);
    // Post hooks never call the tool and log no hook action.
    EXPECT_TRUE(velaha.Calls().empty());
    EXPECT_EQ(hooks_test::CountLogged("execute hook action"), 0);
    EXPECT_EQ(hooks_test::CountLogged("post-hook of version"), 0);
    // The same set-up fails the pre hooks with 255, so the zero above comes from the mode, not the
    // set-up.
    EXPECT_EQ(Run({"-k", "pre"}), 255);
}

// A caller that ignores SIGCHLD changes no result: every hook child is still waited for.
TEST_F(UpdaterModes, HooksOfACallerIgnoringChildSignalsExitWithTheirResult) {
    // Build 23723 runs no versioned hook, so both modes should exit 0. The third argument hands
    // the program SIGCHLD already ignored.
    RunningSystem("6", "2", "23723");
    for (const char *type : {"pre", "post"}) {
        SCOPED_TRACE(type);
        hooks_test::ClearLog();
        EXPECT_EQ(Run({"-k", type}, true, true), 0);
        // Neither log line may appear, even though SIGCHLD is ignored.
        EXPECT_EQ(hooks_test::CountLogged("failed to wait for the hook action"), 0);
        EXPECT_EQ(hooks_test::CountLogged("failed to execute action"), 0);
    }
}

// Run from the installer ("/initrd" absent), the program ignores both modes and starts an update,
// which here fails its first check.
TEST_F(UpdaterModes, NetworkInstallIgnoresBothModes) {
    // Without "/initrd" the program takes "-p" and "-k" as an update start.
    unlink("/initrd");
    const std::vector<std::string> modes[] = {{"-p"}, {"-k", "pre"}, {"-k", "post"}};
    for (const std::vector<std::string> &options : modes) {
        SCOPED_TRACE(options.back());
        testing_support::ClearSyslog();
        RemoveTree(kProgress);
        WriteFile(kReasonFile, Reason("no", "from an earlier run"));
        // checkMode is false because a progress line is expected here.
        const int status = Run(options, false);
        EXPECT_NE(status, 0);
        // The progress line carries the negated exit status, e.g. status 21 gives "A:-21:" and six
        // spaces.
        EXPECT_EQ(ReadFile(kProgress), "A:-" + std::to_string(status) + ":      ");
        EXPECT_TRUE(LoggedAs("updater", "Failed to accomplish the update! (errno = " +
                                            std::to_string(status) + ")"));
        // The update start leaves the reason file written before the run as it was.
        EXPECT_EQ(ReasonFile(), Reason("no", "from an earlier run"));
        // No hook or check-utility message means neither mode's code ran.
        EXPECT_TRUE(checks_test::SyslogWith("updater_hook:").empty());
        EXPECT_TRUE(checks_test::SyslogWith("updater_util:").empty());
    }
}

}  // namespace
