// An update interrupted at chosen moments, through the real updater in the appliance sandbox: a
// SIGKILL during the install (the boot partition mixed), after the boot media are verified and
// before the archive is placed, during a rollback, and once the archive is placed; each followed
// by "updater --recover" or by a rerun, and each ending on a whole release. Also: the first backup
// kept across a rerun that rolls back, --recover with nothing to do, a damaged journal, a repair
// that cannot complete, and SIGTERM, SIGINT and SIGHUP before the first change and during the
// install, a second signal during the rollback; and an update that fails, or is killed, over one
// that awaits its boot, which stays whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "support/update_runner.h"
#include "updater/boot/boot_test_util.h"
#include "updater/checks/checks_test_util.h"
#include "updater/checksum/checksum_file.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_proc.h"

using testing_support::BootPartitionFiles;
using testing_support::BootPartitionVerifies;
using testing_support::Digest;
using testing_support::HeldProgram;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::UpdaterRunOptions;
using testing_support::UpdaterRunResult;
using testing_support::WriteFile;

using namespace testing_support::program_paths;

namespace {

namespace fs = std::filesystem;

constexpr char kStepFile[] = "/tmp/update.step";
constexpr char kRunLock[] = "/run/updater.lock";
constexpr char kJournalDir[] = "/var/lib/vela-updater";
constexpr char kJournal[] = "/var/lib/vela-updater/journal";
constexpr char kBackup[] = "/volume1/velab@ckup";
const std::string kProgram = std::string(kUpdateDir) + "/updater";

// The updater's own captured messages (after "updater:<line> "), texts only.
std::vector<std::string> UpdaterMessages() {
    testing_support::SyncSyslog();
    return testing_support::UpdaterMessageTexts();
}

// Whether a captured message of the updater contains `fragment`.
bool LoggedWith(const std::string &fragment) {
    const std::vector<std::string> texts = UpdaterMessages();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &text) {
        return text.find(fragment) != std::string::npos;
    });
}

// Text as a terminal shows it, without the carriage returns of its line ends.
std::string WithoutReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

class Interrupted : public testing_support::ProgramSuite {
  protected:
    static void SetUpTestSuite() { MakeSuiteUpdates("--extras"); }

    void SetUp() override {
        testing_support::ClearSyslog();
        unlink(kProgress);
        unlink(kStepFile);
        testing_support::RemoveTree(kJournalDir);
        WriteFile("/initrd", "");
        SeedBootPartition();
        before_ = BootPartitionFiles();
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        startCount_ = boot_test::InstallCount();
    }
    void TearDown() override {
        testing_support::UnmountAll("/tmpRoot");
        testing_support::UnmountAll("/tmp/bootmnt");
        // A killed run leaves the installation count raised: lowered here as a restart would.
        while (boot_test::InstallCount() > startCount_) {
            WriteFile(vela::platform::kInstallFlag, "0");
        }
        const int sem = boot_test::BootSemValue();
        EXPECT_TRUE(sem == -1 || sem == 1) << "boot semaphore left at " << sem;
        testing_support::RemoveTree(kUpdateDir);
        testing_support::RemoveTree(kJournalDir);
        testing_support::RemoveTree(kBackup);
        for (const char *name :
             {"VelaUpgrade.tar", "VelaUpgrade.tar.gz", "checksum.vela", "VelaUpgradePackages",
              "VelaUpgradeIndexdb.txz", "VelaUpgradeVelahdpackImg.txz"}) {
            testing_support::RemoveTree(std::string(kVolume) + "/" + name);
        }
        unlink("/initrd");
    }

    static UpdaterRunResult Run(std::vector<std::string> options = {}, UpdaterRunOptions how = {}) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), options.begin(), options.end());
        return testing_support::RunUpdaterProgram(argv, how);
    }

    static UpdaterRunResult Recover(bool terminal = false) {
        UpdaterRunOptions how;
        how.recordProgress = false;
        how.terminal = terminal;
        return testing_support::RunUpdaterProgram({kUpdater, "--recover"}, how);
    }

    // Runs the update until `held` holds a program, then kills the updater with SIGKILL and the
    // held program with it. False when the run never got there.
    static bool KillWhenHeld(HeldProgram &held, std::vector<std::string> options = {}) {
        bool killed = false;
        UpdaterRunOptions how;
        how.whileRunning = [&](pid_t updater) {
            if (!killed && held.Held() > 0) {
                kill(updater, SIGKILL);
                killed = true;
            }
        };
        const UpdaterRunResult run = Run(std::move(options), how);
        held.KillHeld();
        return killed && run.exitStatus == -1;
    }

    // The old release, whole: its boot files byte for byte (the install's "vender" may stay, as
    // after any rollback), nothing placed, no journal and no backup left.
    void ExpectOldReleaseWhole() const {
        std::map<std::string, std::string> files = BootPartitionFiles();
        files.erase("vender");
        EXPECT_EQ(files, before_);
        EXPECT_TRUE(BootPartitionVerifies());
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
        EXPECT_FALSE(PathExists(kJournal));
        EXPECT_FALSE(PathExists(kBackup));
    }

    // The new release, whole: its boot files verifying, the archive placed with a verifying line,
    // no journal and no backup left.
    static void ExpectNewReleaseWhole() {
        const auto files = BootPartitionFiles();
        ASSERT_EQ(files.count("zImage"), 1U);
        EXPECT_EQ(files.at("zImage"), Digest(ReadFile(std::string(kUpdateDir) + "/zImage")));
        EXPECT_EQ(files.at("rd.gz"), Digest(ReadFile(std::string(kUpdateDir) + "/rd.gz")));
        EXPECT_TRUE(BootPartitionVerifies());
        EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
        EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
        EXPECT_FALSE(PathExists(kJournal));
        EXPECT_FALSE(PathExists(kBackup));
    }

    // The value of `key` in the journal; empty when it has none.
    static std::string JournalValue(const std::string &key) {
        const std::string text = ReadFile(kJournal);
        const std::string prefix = "\n" + key + "=";
        const size_t at = text.find(prefix);
        if (at == std::string::npos) {
            return "";
        }
        const size_t start = at + prefix.size();
        return text.substr(start, text.find('\n', start) - start);
    }

    std::map<std::string, std::string> before_;
    long startCount_ = 0;
    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 64 * 1024);
    testing_support::ScopedBlockDevice systemPartition_{"/dev/md0", 64 << 20, "ext2"};
};

// A moment at which the update is killed: the program held there and the journal's phase then.
struct KillMoment {
    const char *name;
    const char *program;
    const char *pattern;
    std::vector<std::string> options;
    bool failingPlacement;  // the update's archive is no xz stream: it is rolled back
    const char *phase;
};

const KillMoment kKillMoments[] = {
    // Between the kernel and the RAM disk: the kernel is new, the RAM disk old.
    {"during the install", "/bin/grep", "-i rd.gz checksum.vela", {}, false, "boot-files"},
    // The migration backup mounts the system partition: the boot media are written and verified.
    {"after the boot media, before the archive", "/bin/mkdir", "/tmpRoot", {}, false, "boot-media"},
    {"while the archive is decompressed", "/usr/bin/xz", "-cd", {}, false, "payload"},
    // The rollback withdraws the BIOS image before it restores the boot files.
    {"during the rollback", "/bin/rm", "bios.ROM", {"-x"}, true, "payload"},
};

// Killed at each moment, the appliance is whole again after "updater --recover" (the old release)
// and after a rerun of the update (the new one).
TEST_F(Interrupted, KilledAtEachMomentIsWholeAfterRecoverAndAfterARerun) {
    for (const KillMoment &moment : kKillMoments) {
        for (const bool recover : {true, false}) {
            SCOPED_TRACE(std::string(moment.name) +
                         (recover ? ", then --recover" : ", then rerun"));
            TearDown();
            SetUp();
            if (moment.failingPlacement) {
                WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream");
            }
            {
                HeldProgram held(moment.program, moment.pattern);
                ASSERT_TRUE(KillWhenHeld(held, moment.options)) << "never held";
            }
            EXPECT_EQ(JournalValue("phase"), moment.phase);
            EXPECT_EQ(JournalValue("backup"), kBackup);
            EXPECT_EQ(JournalValue("target_volume"), kVolume);
            EXPECT_TRUE(PathExists(kBackup));
            if (std::string(moment.phase) == "boot-files") {
                const auto mixed = BootPartitionFiles();
                EXPECT_EQ(mixed.at("zImage"),
                          Digest(ReadFile(std::string(kUpdateDir) + "/zImage")));
                EXPECT_EQ(mixed.at("rd.gz"), before_.at("rd.gz"));
            }
            testing_support::ClearSyslog();
            if (recover) {
                const UpdaterRunResult repair = Recover();
                EXPECT_EQ(repair.exitStatus, 0);
                ExpectOldReleaseWhole();
                EXPECT_TRUE(LoggedWith("Interrupted update rolled back"));
                const std::string log = ReadFile(kUpdateLog);
                EXPECT_NE(log.find("\tFound an interrupted update"), std::string::npos);
                EXPECT_NE(log.find("\tInterrupted update rolled back: release 6.2-25556 is whole"),
                          std::string::npos);
            } else {
                if (moment.failingPlacement) {
                    ASSERT_EQ(RunShell(std::string("cp ") + kPristineUpdate + "/hda1.tgz " +
                                       kUpdateDir + "/"),
                              0);
                }
                const UpdaterRunResult rerun = Run();
                EXPECT_EQ(rerun.exitStatus, 0);
                ExpectNewReleaseWhole();
                EXPECT_TRUE(LoggedWith("Interrupted update rolled back"));
            }
        }
    }
}

// The first backup is kept: a rerun after a kill during the install repairs first, so that its
// own backup is of the old release, not of the mix; when the rerun then fails, its rollback puts
// the old release back.
TEST_F(Interrupted, RerunThatRollsBackRestoresTheOldReleaseNotTheMix) {
    {
        HeldProgram held("/bin/grep", "-i rd.gz checksum.vela");
        ASSERT_TRUE(KillWhenHeld(held));
    }
    // The rerun's kernel line is wrong: five verifications fail and it rolls back.
    ASSERT_EQ(RunShell(std::string("sed -i 's/^[0-9]* \\([0-9]* zImage \\)/1 \\1/' ") + kUpdateDir +
                       "/checksum.vela"),
              0);
    const UpdaterRunResult rerun = Run();
    EXPECT_EQ(rerun.exitStatus, 21);
    EXPECT_EQ(rerun.progress.back(), "P:-21");
    ExpectOldReleaseWhole();
}

// An update killed once its archive is placed with a verifying line (moving the extras) is
// completed by the repair, not undone; one whose placed archive no longer verifies is rolled back.
TEST_F(Interrupted, KilledAfterThePayloadIsPlacedIsCompletedUnlessTheArchiveFailsItsLine) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "archive damaged after the kill" : "archive as placed");
        TearDown();
        SetUp();
        {
            HeldProgram held("/bin/mv", "/packages ");
            ASSERT_TRUE(KillWhenHeld(held));
        }
        EXPECT_EQ(JournalValue("phase"), "payload-placed");
        EXPECT_EQ(JournalValue("placed_archive"), "VelaUpgrade.tar");
        if (damaged) {
            ASSERT_EQ(RunShell(std::string("printf x | dd of=") + kVolume +
                               "/VelaUpgrade.tar bs=1 seek=100 conv=notrunc 2>/dev/null"),
                      0);
        }
        testing_support::ClearSyslog();
        const UpdaterRunResult repair = Recover(true);
        EXPECT_EQ(repair.exitStatus, 0);
        const std::string screen = WithoutReturns(repair.output);
        if (damaged) {
            ExpectOldReleaseWhole();
            EXPECT_TRUE(
                LoggedWith("rolled back, not completed: the placed root archive does not "
                           "verify against its line"));
        } else {
            ExpectNewReleaseWhole();
            EXPECT_NE(screen.find("updater: done (0): the interrupted update was completed; "
                                  "release 6.2-25600 is installed at the next boot"),
                      std::string::npos)
                << screen;
        }
    }
}

// What the target volume holds, each file by its path under it with its digest, each directory
// by its path.
std::map<std::string, std::string> VolumeFiles() {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(kVolume)) {
        const std::string name = fs::relative(entry.path(), kVolume);
        files[name] = entry.is_regular_file() ? Digest(ReadFile(entry.path())) : "directory";
    }
    return files;
}

// An update that fails over one installed and awaiting its boot leaves that one whole: its boot
// files, the BIOS image it staged, its archive with its line and its extras; whether the second
// update fails before its payload (its boot files do not verify), while placing it, or is killed
// then and repaired.
TEST_F(Interrupted, FailingUpdateOverOneAwaitingItsBootLeavesThatOneWhole) {
    struct Second {
        const char *name;
        std::function<void()> spoil;  // what makes the second update fail
        const char *heldProgram;      // when set, the second update is killed there...
        const char *heldPattern;
        int status;  // ...else it ends with this status
    } const cases[] = {
        {"its boot files do not verify",
         [] {
             ASSERT_EQ(RunShell(std::string("sed -i 's/^[0-9]* \\([0-9]* zImage \\)/1 \\1/' ") +
                                kUpdateDir + "/checksum.vela"),
                       0);
         },
         nullptr, nullptr, 21},
        {"its archive does not decompress",
         [] { WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream"); }, nullptr,
         nullptr, 26},
        {"killed while it decompresses, then --recover", [] {}, "/usr/bin/xz", "-cd", 0},
    };
    for (const Second &second : cases) {
        SCOPED_TRACE(second.name);
        TearDown();
        SetUp();
        ASSERT_EQ(Run().exitStatus, 0);
        ExpectNewReleaseWhole();
        // As if the first update had staged a BIOS image.
        const std::string view = "/tmp/staged-bios-view";
        fs::create_directories(view);
        ASSERT_EQ(RunShell("mount /dev/velaboot2 " + view), 0);
        WriteFile(view + "/bios.ROM", "the BIOS image the first update staged");
        testing_support::UnmountAll(view);
        const auto bootBefore = BootPartitionFiles();
        const auto volumeBefore = VolumeFiles();
        ASSERT_EQ(volumeBefore.count("VelaUpgradePackages"), 1U);
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        second.spoil();
        if (second.heldProgram != nullptr) {
            {
                HeldProgram held(second.heldProgram, second.heldPattern);
                ASSERT_TRUE(KillWhenHeld(held)) << "never held";
            }
            EXPECT_EQ(JournalValue("kept_bios"), "yes");
            EXPECT_EQ(JournalValue("kept_payload"),
                      "VelaUpgrade.tar VelaUpgradePackages VelaUpgradeIndexdb.txz "
                      "VelaUpgradeVelahdpackImg.txz checksum.vela");
            EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgradePackages"));
            EXPECT_EQ(Recover().exitStatus, 0);
            EXPECT_TRUE(LoggedWith("Interrupted update rolled back"));
        } else {
            EXPECT_EQ(Run().exitStatus, second.status);
        }
        EXPECT_EQ(BootPartitionFiles(), bootBefore);
        EXPECT_TRUE(BootPartitionVerifies());
        EXPECT_EQ(VolumeFiles(), volumeBefore);
        EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
        EXPECT_FALSE(PathExists(kJournal));
        EXPECT_FALSE(PathExists(kBackup));
    }
}

// An update that succeeds over one awaiting its boot replaces its archive and the extras it
// carries itself, and leaves the rest where it stood (here the SAS firmware tool, which the
// update does not carry).
TEST_F(Interrupted, SuccessfulUpdateOverOneAwaitingItsBootLeavesWhatItDoesNotReplace) {
    ASSERT_EQ(Run().exitStatus, 0);
    const std::string tool = std::string(kVolume) + "/sas_fw_upgrade_tool";
    WriteFile(tool, "the volume's SAS firmware tool");
    testing_support::RemoveTree(kUpdateDir);
    ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
    ASSERT_EQ(Run().exitStatus, 0);
    ExpectNewReleaseWhole();
    EXPECT_EQ(ReadFile(tool), "the volume's SAS firmware tool");
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgradePackages"));
    EXPECT_TRUE(LoggedWith("put sas_fw_upgrade_tool, which the update did not replace, back"));
    testing_support::RemoveTree(tool);
}

// A rollback that cannot put everything back (here the boot partition cannot be opened for it)
// keeps the journal and the backup, and says so; the repair then puts the old release back.
TEST_F(Interrupted, RollbackThatCannotPutEverythingBackLeavesTheJournalForTheRepair) {
    WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream");
    UpdaterRunResult run;
    {
        HeldProgram xz("/usr/bin/xz", "-cd");
        vela::UniqueFd exclusive;
        UpdaterRunOptions how;
        how.terminal = true;
        how.whileRunning = [&](pid_t) {
            if (!exclusive && xz.Held() > 0) {
                // Held exclusively, the partition does not mount for the rollback.
                exclusive.reset(open("/dev/velaboot2", O_RDONLY | O_EXCL | O_CLOEXEC));
                EXPECT_TRUE(exclusive);
                xz.Release();
            }
        };
        run = Run({"-x"}, how);
    }
    EXPECT_EQ(run.exitStatus, 26);
    EXPECT_EQ(JournalValue("phase"), "payload");
    EXPECT_TRUE(PathExists(kBackup));
    const std::string screen = WithoutReturns(run.output);
    EXPECT_NE(screen.find("The journal keeps the update in flight: the next start, or updater "
                          "--recover, repairs it."),
              std::string::npos)
        << screen;
    EXPECT_EQ(Recover().exitStatus, 0);
    ExpectOldReleaseWhole();
}

// --recover with nothing to repair exits 0 at once and writes nothing: no update log line, no
// status file, no lock file, no journal directory, no message.
TEST_F(Interrupted, RecoverWithNothingToRepairWritesNothing) {
    unlink(kRunLock);
    const std::string log = ReadFile(kUpdateLog);
    const UpdaterRunResult run = Recover();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadFile(kUpdateLog), log);
    for (const char *path : {kProgress, kStepFile, kRunLock, kJournalDir}) {
        EXPECT_FALSE(PathExists(path)) << path;
    }
    EXPECT_TRUE(UpdaterMessages().empty());
    EXPECT_EQ(BootPartitionFiles(), before_);
    // On a terminal it says so; other words are refused.
    const UpdaterRunResult shown = Recover(true);
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_NE(
        WithoutReturns(shown.output).find("updater: done (0): no interrupted update to repair"),
        std::string::npos);
    UpdaterRunOptions how;
    how.recordProgress = false;
    EXPECT_EQ(
        testing_support::RunUpdaterProgram({kUpdater, "--recover", "-v", kVolume}, how).exitStatus,
        255);
}

// A journal that does not read back whole is reported and never acted on: --recover and an
// update refuse with 41, and the journal, the backup and the boot partition stay as they were.
TEST_F(Interrupted, DamagedJournalIsReportedAndNotTrusted) {
    struct Damage {
        const char *name;
        std::function<void()> apply;
        const char *problem;
    } const damages[] = {
        {"a byte changed",
         [] {
             RunShell(std::string("sed -i 's|^target_volume=/volume1$|target_volume=/volume2|' ") +
                      kJournal);
         },
         "its digest does not match its content"},
        {"cut short", [] { RunShell(std::string("truncate -s 100 ") + kJournal); },
         "its last line is not complete"},
        {"another version", [] { RunShell(std::string("sed -i '1s/ 2$/ 3/' ") + kJournal); },
         "its version \"3\" is not 1 to 2"},
        {"a link in its place",
         [] {
             RunShell(std::string("mv ") + kJournal + " /tmp/journal-aside && ln -s " +
                      "/tmp/journal-aside " + kJournal);
         },
         "it cannot be opened"},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        TearDown();
        SetUp();
        {
            HeldProgram held("/bin/grep", "-i rd.gz checksum.vela");
            ASSERT_TRUE(KillWhenHeld(held));
        }
        damage.apply();
        const std::string journal = ReadFile(kJournal);
        const auto mixed = BootPartitionFiles();
        testing_support::ClearSyslog();
        const UpdaterRunResult repair = Recover();
        EXPECT_EQ(repair.exitStatus, 41);
        EXPECT_TRUE(LoggedWith(damage.problem));
        EXPECT_TRUE(LoggedWith("it is not acted on"));
        const UpdaterRunResult update = Run();
        EXPECT_EQ(update.exitStatus, 41);
        EXPECT_EQ(update.progress, std::vector<std::string>{"A:-41"});
        EXPECT_EQ(ReadFile(kJournal), journal);
        EXPECT_TRUE(PathExists(kBackup));
        EXPECT_EQ(BootPartitionFiles(), mixed);
        EXPECT_NE(ReadFile(kUpdateLog)
                      .find("\tFailed to repair the interrupted update! (errno = "
                            "41)"),
                  std::string::npos);
        unlink("/tmp/journal-aside");
    }
}

// A repair that cannot complete ends with 41 and keeps the journal and the backup; once what
// stood in its way is gone, the next --recover completes it.
TEST_F(Interrupted, RepairThatCannotCompleteKeepsTheJournalAndTheBackup) {
    {
        HeldProgram held("/bin/grep", "-i rd.gz checksum.vela");
        ASSERT_TRUE(KillWhenHeld(held));
    }
    const std::string journal = ReadFile(kJournal);
    const auto mixed = BootPartitionFiles();
    // A copy of the backup missing: nothing is restored from an incomplete backup.
    const std::string copy = std::string(kBackup) + "/rd.gz";
    const std::string aside = std::string(kVolume) + "/rd.gz-aside";
    ASSERT_EQ(rename(copy.c_str(), aside.c_str()), 0);
    UpdaterRunResult repair = Recover();
    EXPECT_EQ(repair.exitStatus, 41);
    EXPECT_TRUE(LoggedWith("the backup /volume1/velab@ckup/rd.gz is missing"));
    EXPECT_EQ(ReadFile(kJournal), journal);
    EXPECT_EQ(BootPartitionFiles(), mixed);
    ASSERT_EQ(rename(aside.c_str(), copy.c_str()), 0);
    // The boot partition cannot be opened (held exclusively elsewhere, once the killed run's
    // mount is gone).
    testing_support::UnmountAll("/tmp/bootmnt");
    {
        vela::UniqueFd exclusive(open("/dev/velaboot2", O_RDONLY | O_EXCL | O_CLOEXEC));
        ASSERT_TRUE(exclusive);
        repair = Recover(true);
    }
    EXPECT_EQ(repair.exitStatus, 41);
    EXPECT_NE(WithoutReturns(repair.output).find("Kept: the journal and the backup."),
              std::string::npos)
        << repair.output;
    EXPECT_EQ(ReadFile(kJournal), journal);
    EXPECT_TRUE(PathExists(copy));
    EXPECT_EQ(BootPartitionFiles(), mixed);
    repair = Recover();
    EXPECT_EQ(repair.exitStatus, 0);
    ExpectOldReleaseWhole();
}

// Before the first change a terminating signal stops the run at once (here while it waits for a
// boot lock that another process holds), with status 40 and nothing changed.
TEST_F(Interrupted, SignalBeforeTheFirstChangeStopsAtOnce) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        testing_support::ClearSyslog();
        ASSERT_EQ(VELABootLock(), 1);
        bool sent = false;
        UpdaterRunOptions how;
        how.whileRunning = [&](pid_t updater) {
            if (!sent && semctl(boot_test::BootSemId(), 0, GETNCNT) == 1) {
                kill(updater, signal);
                sent = true;
            }
        };
        const UpdaterRunResult run = Run({}, how);
        EXPECT_EQ(VELABootUnlock(), 1);
        EXPECT_TRUE(sent);
        EXPECT_EQ(run.exitStatus, 40);
        EXPECT_EQ(run.progress, std::vector<std::string>{"A:-40"});
        EXPECT_EQ(BootPartitionFiles(), before_);
        EXPECT_FALSE(PathExists(kJournal));
        EXPECT_FALSE(PathExists(kBackup));
        EXPECT_TRUE(LoggedWith("received: the update stops"));
    }
    // Started with SIGHUP ignored (as by nohup), the run is not stopped by it.
    ASSERT_EQ(VELABootLock(), 1);
    int polls = 0;
    bool unlocked = false;
    UpdaterRunOptions how;
    how.whileRunning = [&](pid_t updater) {
        if (polls == 0 && semctl(boot_test::BootSemId(), 0, GETNCNT) == 1) {
            kill(updater, SIGHUP);
            polls = 1;
        } else if (polls > 0 && ++polls == 5) {
            unlocked = VELABootUnlock() == 1;
        }
    };
    const UpdaterRunResult ignoring =
        testing_support::RunUpdaterProgram({"/usr/bin/env", "--ignore-signal=HUP", kProgram}, how);
    if (!unlocked) {
        VELABootUnlock();
    }
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(ignoring.exitStatus, 0);
}

// During the install a terminating signal is held until the boot files are whole; then the run
// stops with 40 and rolls back, and says so in the progress file, the update log and its closing
// line. A second signal during the rollback does not cut it short.
TEST_F(Interrupted, SignalDuringTheInstallIsHeldThenTheRunRollsBack) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TearDown();
        SetUp();
        HeldProgram install("/bin/grep", "-i rd.gz checksum.vela");
        HeldProgram rollback("/bin/rm", "bios.ROM");
        bool first = false;
        bool second = false;
        UpdaterRunOptions how;
        how.terminal = true;
        how.whileRunning = [&](pid_t updater) {
            if (!first && install.Held() > 0) {
                kill(updater, signal);
                first = true;
                install.Release();
            } else if (first && !second && rollback.Held() > 0) {
                kill(updater, signal);
                second = true;
                rollback.Release();
            }
        };
        const UpdaterRunResult run = Run({}, how);
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_EQ(run.exitStatus, 40);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), "P:-40");
        // The install ran to its end before the run stopped.
        EXPECT_NE(std::find(run.progress.begin(), run.progress.end(), "P:60"), run.progress.end());
        ExpectOldReleaseWhole();
        EXPECT_NE(ReadFile(kUpdateLog).find("\tFailed to accomplish the update! (errno = 40)"),
                  std::string::npos);
        const std::string screen = WithoutReturns(run.output);
        EXPECT_NE(screen.find(std::string("updater: failed (40): stopped by SIGTERM, SIGINT or "
                                          "SIGHUP; what the update had changed was rolled back. "
                                          "Stopped by SIG") +
                              sigabbrev_np(signal)),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("Put back: the boot files were restored."), std::string::npos)
            << screen;
    }
}

}  // namespace
