// The real updater program run as the appliance runs it, from inside an unpacked update: its
// command line, its exit statuses, the progress it reports, what it leaves on the boot partition
// and the target volume, and the rollback of a failed update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/hardware.h"
#include "support/storage.h"
#include "support/update_runner.h"
#include "updater/boot/boot_test_util.h"
#include "updater/checks/checks_test_util.h"
#include "updater/checksum/checksum_file.h"
#include "updater/program_stand_in.h"
#include "vlib_proc.h"

using testing_support::BootPartitionFiles;
using testing_support::Digest;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::UpdaterMessageTexts;
using testing_support::WriteFile;

using namespace testing_support::program_paths;

namespace {

namespace fs = std::filesystem;

constexpr char kStepFile[] = "/tmp/update.step";
constexpr char kSeedMount[] = "/tmp/seed-mount";

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

// For a stand-in of the checksum command "cksum -o 3 [FILE]": the file it sums into $f, the one
// named, or else the one on its standard input (the verifier hands over the file it holds).
constexpr char kSummedFile[] = "f=${3:-$(readlink /proc/self/fd/0)}\n";
// The end of such a stand-in: the machine's checksum of the same input.
constexpr char kRealCksum[] = "shift 2\nexec /usr/lib/appliance/cksum-posix \"$@\"\n";

using RunResult = testing_support::UpdaterRunResult;

// Runs `argv` (argv[0] as given, the program from `program`) in `cwd`, with the sleep shim beside
// the sandbox's own, and records every progress line written to the progress file (without
// `captureProgress` the program finds the progress file as the test left it), until its output
// has ended. `whileRunning`, when given, is called with the program's process id about every
// 100 ms until it ends. The program leads a process group of its own, so that a caller can end it
// with whatever it started.
RunResult RunUpdater(const std::string &program, const std::vector<std::string> &argv,
                     const std::string &cwd = "/", bool captureProgress = true,
                     const std::function<void(pid_t)> &whileRunning = {}) {
    testing_support::UpdaterRunOptions options;
    options.program = program;
    options.cwd = cwd;
    options.recordProgress = captureProgress;
    options.ownProcessGroup = true;
    options.untilOutputEnds = true;
    options.whileRunning = whileRunning;
    return testing_support::RunUpdaterProgram(argv, options);
}

// Calls `body` with the factory partition mounted at the seed mount point.
void WithFactoryPartition(const std::function<void()> &body) {
    fs::create_directories(kSeedMount);
    if (RunShell(std::string("mount /dev/velaboot1 ") + kSeedMount) != 0) {
        ADD_FAILURE() << "cannot mount the factory partition";
        return;
    }
    body();
    RunShell(std::string("umount ") + kSeedMount);
}

// The content of `name` on the factory partition; "(none)" when it is not there.
std::string FactoryPartitionFile(const std::string &name) {
    std::string content = "(none)";
    WithFactoryPartition([&] {
        const std::string path = std::string(kSeedMount) + "/" + name;
        if (PathExists(path)) {
            content = ReadFile(path);
        }
    });
    return content;
}

// Empties the factory partition of what an update installs there.
void ClearFactoryPartition() {
    WithFactoryPartition([] {
        for (const char *name : {"EFI", "GRUB_VER", "checksum.vela"}) {
            testing_support::RemoveTree(std::string(kSeedMount) + "/" + name);
        }
    });
}

// The boot partition after a rollback: the install copies the update's "vender" under that name,
// and the restore, which acts on the row's name "vendor", leaves it there.
std::map<std::string, std::string> RolledBackFiles() {
    std::map<std::string, std::string> files = BootPartitionFiles();
    files.erase("vender");
    return files;
}

bool Logged(const std::string &text) {
    for (const std::string &message : UpdaterMessageTexts()) {
        if (message == text) {
            return true;
        }
    }
    return false;
}

int CountLogged(const std::string &text) {
    int count = 0;
    for (const std::string &message : UpdaterMessageTexts()) {
        count += message == text ? 1 : 0;
    }
    return count;
}

class UpdaterRun : public testing_support::ProgramSuite {
  protected:
    void SetUp() override {
        testing_support::ClearSyslog();
        unlink(kProgress);
        unlink("/run/appliance/sleeps");
        // No update in flight: a run an earlier test killed leaves its journal behind.
        testing_support::RemoveTree("/var/lib/vela-updater");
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
        EXPECT_EQ(boot_test::InstallCount(), startCount_) << "installation count not back";
        const int sem = boot_test::BootSemValue();
        EXPECT_TRUE(sem == -1 || sem == 1) << "boot semaphore left at " << sem;
        testing_support::RemoveTree(kUpdateDir);
        unlink("/initrd");
        unlink("/tmp/.dualhead");
    }

    // Rewrites the update's checksum file after its files were changed.
    static void RewriteChecksums() {
        const std::string dir = kUpdateDir;
        ASSERT_EQ(RunShell(Q(kVelacksum) + " write " + dir +
                           " >/dev/null && sed -n 's/^\\([0-9]* "
                           "[0-9]*\\) vender /\\1 vendor /p' " +
                           dir + "/checksum.vela >> " + dir + "/checksum.vela"),
                  0);
    }

    static void SetVersionKey(const std::string &key, const std::string &value) {
        ASSERT_EQ(RunShell("sed -i 's/^" + key + "=.*/" + key + "=\"" + value + "\"/' " +
                           kUpdateDir + "/VERSION"),
                  0);
    }

    RunResult RunUpdate(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunUpdater(argv[0], argv);
    }

    std::vector<std::string> Sleeps() const { return testing_support::RecordedSleeps(); }

    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 64 * 1024);
    testing_support::ScopedBlockDevice systemPartition_{"/dev/md0", 64 << 20, "ext2"};
    std::map<std::string, std::string> before_;
    long startCount_ = 0;
};

// The progress points of a whole successful update, without the once-a-second decompression
// points between "C:0" and "C:70".
const std::vector<std::string> kSuccessPoints = {"A:10", "P:0",   "P:10", "P:30",  "P:40",
                                                 "P:60", "P:70",  "P:80", "P:100", "C:0",
                                                 "C:70", "C:100", "R:0",  "R:0"};

std::vector<std::string> WithoutDecompressionPoints(const std::vector<std::string> &points) {
    // A once-a-second point taken after the archive is complete also reads "C:70": keep only the
    // last one, which is the placement's own.
    const auto start = std::find(points.begin(), points.end(), "C:0");
    const auto placed = std::find(points.rbegin(), points.rend(), "C:70");
    if (start == points.end() || placed == points.rend() || placed.base() - 1 < start) {
        return points;
    }
    std::vector<std::string> kept(points.begin(), start + 1);
    kept.insert(kept.end(), placed.base() - 1, points.end());
    return kept;
}

TEST_F(UpdaterRun, SuccessfulUpdateReportsEveryPointInOrderAndPlacesThePayload) {
    ASSERT_TRUE(volume_->mounted());
    ASSERT_TRUE(systemPartition_.ok());
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(WithoutDecompressionPoints(run.progress), kSuccessPoints);

    // The new boot files are on the boot partition and verify after a fresh mount.
    const auto after = BootPartitionFiles();
    EXPECT_EQ(after.at("zImage"), Digest(ReadFile(std::string(kUpdateDir) + "/zImage")));
    EXPECT_EQ(after.at("rd.gz"), Digest(ReadFile(std::string(kUpdateDir) + "/rd.gz")));
    // The root archive decompressed on the volume, with a checksum line that verifies.
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    EXPECT_EQ(Sleeps(), std::vector<std::string>{"sleep 5"});

    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("Start of the updater..."));
    EXPECT_TRUE(Logged("==== Finish flash update ===="));
    EXPECT_TRUE(Logged(
        "Congratulations!! The update has been completed!! Do configupdate when next bootup."));
    const std::string log = ReadFile(kUpdateLog);
    EXPECT_NE(log.find("\tStart of the update...\n"), std::string::npos);
    EXPECT_NE(log.find("\tCongratulations!! The update has been completed!!"), std::string::npos);
    EXPECT_EQ(log.find("Failed to accomplish"), std::string::npos);
}

// The boot partition's mount directory, the backup directory and the files an update removes
// from the boot partition are made and removed by the updater itself, without starting a program.
TEST_F(UpdaterRun, BootMediaStepStartsNoMkdirOrRmOfItsOwn) {
    constexpr char kStarted[] = "/run/appliance/started";
    unlink(kStarted);
    auto recording = [&](const std::string &program) {
        return "#!/bin/sh\necho \"" + program + " $*\" >> " + kStarted + "\nexec " + program +
               ".before-test \"$@\"\n";
    };
    const RunResult run = [&] {
        updater_test::ProgramStandIn mkdirProgram("/bin/mkdir", recording("/bin/mkdir"));
        updater_test::ProgramStandIn rmProgram("/bin/rm", recording("/bin/rm"));
        return RunUpdate();
    }();
    EXPECT_EQ(run.exitStatus, 0);
    const std::string started = ReadFile(kStarted);
    EXPECT_NE(started.find("/bin/mkdir -p /tmpRoot"), std::string::npos) << started;
    EXPECT_EQ(started.find("/tmp/bootmnt"), std::string::npos) << started;
    EXPECT_EQ(started.find("/bin/mkdir -p " + std::string(kVolume) + "/velab@ckup"),
              std::string::npos)
        << started;
    unlink(kStarted);
}

TEST_F(UpdaterRun, SilentSuccessAndFinalLineOnTheRealFile) {
    const std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater", "-s"};
    const RunResult run = RunUpdater(argv[0], argv, "/", false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadFile(kProgress), "S:0:" + std::string(8, ' '));
}

TEST_F(UpdaterRun, HelpPrintsTheBannerAndNineLines) {
    const RunResult run = RunUpdater(kUpdater, {"updater", "-h"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.progress.empty());
    const std::string lines =
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
        " -g: for group update\n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to VelaUpgrade.tar, default to mv hda1.tgz to "
        "VelaUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n"
        " -a: check the recover patch is available or not.\n"
        " -k: execute pre/post hook\n"
        " -f: update factory partition.\n"
        " -b: update bios.\n";
    const size_t banner = run.output.find('\n');
    ASSERT_NE(banner, std::string::npos);
    EXPECT_NE(run.output.substr(0, banner).find(std::string(__DATE__).substr(7)),
              std::string::npos);
    EXPECT_EQ(run.output.substr(banner + 1), lines);
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("Start of the updater..."));
    EXPECT_NE(ReadFile(kUpdateLog).find("\tStart of the update...\n"), std::string::npos);
}

TEST_F(UpdaterRun, RejectedCommandLinesExit255AfterTheProgressLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"-z"}, "updater: invalid option [?]"},
        {{"-v"}, "updater: invalid option [?]"},
        {{"-k", "PRE"}, "updater: invalid option for -k [pre/post]"},
        {{"-v", "/volume1/abcdefghijklmnopqrstuvwxyz"},
         "updater: the argument of -v is longer than 31 characters "
         "[/volume1/abcdefghijklmnopqrstuvwxyz]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        testing_support::ClearSyslog();
        WriteFile(kStepFile, "done 0 0\n");
        std::vector<std::string> argv = {"updater"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult run = RunUpdater(kUpdater, argv);
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.progress, std::vector<std::string>{"A:-21"});
        // The step file tells this line from a failure of stage 'A' with status 21.
        EXPECT_EQ(ReadFile(kStepFile), "command-line 0 0\n");
        checks_test::SyncSyslog();
        EXPECT_TRUE(Logged(c.message));
    }
    EXPECT_EQ(BootPartitionFiles(), before_);
}

TEST_F(UpdaterRun, DiskCheckOutsideNetworkInstallAndUnverifiedRecoverPatch) {
    RunResult run = RunUpdater(kUpdater, {"updater", "-d", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_TRUE(run.progress.empty());
    run = RunUpdater(kUpdater, {"updater", "-a", "/tmp/no-such-root"});
    EXPECT_EQ(run.exitStatus, 255);
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("Bad parameters: is network install: 0"));
    EXPECT_TRUE(Logged("fail to verify recover patch at /tmp/no-such-root/.vela/patch"));
}

TEST_F(UpdaterRun, RecoverPatchVerifiedAfterAnUpdate) {
    ASSERT_EQ(RunUpdate().exitStatus, 0);
    // The migration backup left the recover patch on the system partition.
    fs::create_directories("/tmp/sysroot");
    ASSERT_EQ(RunShell("mount /dev/md0 /tmp/sysroot"), 0);
    const RunResult run = RunUpdater(kUpdater, {"updater", "-a", "/tmp/sysroot"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(run.progress.empty());
    testing_support::UnmountAll("/tmp/sysroot");
}

TEST_F(UpdaterRun, DiskCheckInNetworkInstallMode) {
    unlink("/initrd");
    // A system partition without a readable system takes any update; "/tmpRoot" is unmounted.
    RunResult run = RunUpdater(kUpdater, {"updater", "-d", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmpRoot"));
    // An installed system of a newer build refuses it.
    fs::create_directories("/tmp/sysroot");
    ASSERT_EQ(RunShell("mount /dev/md0 /tmp/sysroot"), 0);
    checks_test::WriteSystemRoot("/tmp/sysroot", {{"unique", "vela_x86_64_vs920"}},
                                 checks_test::ReleaseKeys("6", "2", "30000", "6.2"));
    testing_support::UnmountAll("/tmp/sysroot");
    run = RunUpdater(kUpdater, {"updater", "-d", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 10);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmpRoot"));
    EXPECT_TRUE(run.progress.empty());
}

TEST_F(UpdaterRun, DiskCheckReadsTheUpdateVersionOnlyAgainstASystemOnDisk) {
    unlink("/initrd");
    const std::string noVersion = "/tmp/update-without-version";
    fs::create_directories(noVersion);
    // Without a readable system on disk any update fits: its VERSION is not looked at.
    RunResult run = RunUpdater(kUpdater, {"updater", "-d", noVersion});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmpRoot"));
    // With one, the missing VERSION refuses the update.
    fs::create_directories("/tmp/sysroot");
    ASSERT_EQ(RunShell("mount /dev/md0 /tmp/sysroot"), 0);
    checks_test::WriteSystemRoot("/tmp/sysroot", {{"unique", "vela_x86_64_vs920"}},
                                 checks_test::ReleaseKeys("6", "2", "20000", "6.2"));
    testing_support::UnmountAll("/tmp/sysroot");
    run = RunUpdater(kUpdater, {"updater", "-d", noVersion});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmpRoot"));
    EXPECT_TRUE(run.progress.empty());
    testing_support::RemoveTree(noVersion);
}

TEST_F(UpdaterRun, ProgramPathWithoutDirectoryUsesUpdAtTeUnderTheVolume) {
    RunResult run = RunUpdater(std::string(kUpdateDir) + "/updater", {"updater"});
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.progress, std::vector<std::string>{"A:-3"});
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("fail to chdir, errno = 2, No such file or directory"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 3)"));

    ASSERT_EQ(RunShell(std::string("cp -a ") + kUpdateDir + " /volume1/upd@te"), 0);
    run = RunUpdater(std::string(kUpdateDir) + "/updater", {"updater"});
    EXPECT_EQ(run.exitStatus, 0);
}

TEST_F(UpdaterRun, BiosAndFactoryModesTakeTheSecondWordAsTheirDirectory) {
    RunResult run = RunUpdater(kUpdater, {"updater", "-g", "-b", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 3);
    run = RunUpdater(kUpdater, {"updater", "-f", "/tmp/no-such-dir"});
    EXPECT_EQ(run.exitStatus, 3);
    run = RunUpdater(kUpdater, {"updater", "-b", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 0);  // the running build needs no new BIOS
    EXPECT_TRUE(run.progress.empty());
    fs::remove(std::string(kUpdateDir) + "/bios.ROM");
    run = RunUpdater(kUpdater, {"updater", "-b", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 21);
    run = RunUpdater(kUpdater, {"updater", "-f", kUpdateDir});
    EXPECT_EQ(run.exitStatus, 0);
}

// Failures before the boot media are touched: no rollback, the boot partition as it was.
TEST_F(UpdaterRun, FailedChecksEndThroughTheExitPath) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::vector<std::string> options;
        int status;
    } const cases[] = {
        {"build not newer", [] { SetVersionKey("buildnumber", "25556"); }, {}, 10},
        {"another model", [] { SetVersionKey("unique", "vela_x86_64_other"); }, {}, 12},
        {"small update of another model",
         [] { SetVersionKey("unique", "vela_x86_64_other"); },
         {"-r", "/volume1"},
         12},
        {"missing VERSION", [] { fs::remove(std::string(kUpdateDir) + "/VERSION"); }, {}, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        c.prepare();
        const RunResult run = RunUpdate(c.options);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.progress, std::vector<std::string>{"A:-" + std::to_string(c.status)});
        checks_test::SyncSyslog();
        EXPECT_TRUE(
            Logged("Failed to accomplish the update! (errno = " + std::to_string(c.status) + ")"));
        EXPECT_FALSE(Logged("==== Start flash update ===="));
        EXPECT_EQ(BootPartitionFiles(), before_);
    }
}

TEST_F(UpdaterRun, MissingRequiredBootFileEndsWith19) {
    fs::remove(std::string(kUpdateDir) + "/grub_cksum.vela");
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 19);
    EXPECT_EQ(run.progress.back(), "P:-19");
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("fail to initialize patch info"));
    EXPECT_EQ(BootPartitionFiles(), before_);
}

TEST_F(UpdaterRun, FullBootPartitionRestoresTheOldImagesAndEndsWith16) {
    // A kernel larger than the boot partition.
    ASSERT_EQ(RunShell(std::string("head -c 40000000 /dev/urandom > ") + kUpdateDir + "/zImage"),
              0);
    RewriteChecksums();
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 16);
    EXPECT_EQ(run.progress.back(), "P:-16");
    EXPECT_EQ(BootPartitionFiles(), before_);
    // The exit path does not remove the backup.
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/velab@ckup"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("failed to install images"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 16)"));
}

// A backup of the old images that cannot be made ends the update before anything is written to
// the boot partition, through the exit path: no rollback, and what the backup left stays.
TEST_F(UpdaterRun, FailedBackupOfTheOldImagesEndsWith15WithoutARollback) {
    const std::string backupDir = std::string(kVolume) + "/velab@ckup";
    const std::string filler = std::string(kVolume) + "/filler";
    struct Case {
        const char *name;
        std::function<void()> prepare;
        bool backupIsPlainFile;
    } const cases[] = {
        {"plain file in the backup directory's place",
         [&] { WriteFile(backupDir, "not a directory"); }, true},
        {"full target volume",
         [&] { RunShell("head -c 80M /dev/zero > " + filler + " 2>/dev/null"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        c.prepare();
        const RunResult run = RunUpdate();
        EXPECT_EQ(run.exitStatus, 15);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), "P:-15");
        EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), "P:40"), 0);
        EXPECT_EQ(BootPartitionFiles(), before_);
        EXPECT_FALSE(testing_support::IsMountPoint("/tmp/bootmnt"));
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
        // The exit path leaves the backup as it is: the plain file untouched, or a directory
        // holding only complete copies of the boot partition's files.
        if (c.backupIsPlainFile) {
            EXPECT_TRUE(fs::is_regular_file(backupDir));
            EXPECT_EQ(ReadFile(backupDir), "not a directory");
        } else if (fs::is_directory(backupDir)) {
            for (const auto &entry : fs::directory_iterator(backupDir)) {
                const std::string name = entry.path().filename();
                ASSERT_TRUE(before_.count(name) == 1) << name;
                EXPECT_EQ(Digest(ReadFile(entry.path())), before_.at(name)) << name;
            }
        }
        checks_test::SyncSyslog();
        EXPECT_TRUE(Logged("failed to backup images"));
        EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 15)"));
        EXPECT_FALSE(Logged("failed to install images"));
        // The rollback would restore each image from the backup.
        EXPECT_FALSE(Logged("Restoring [zImage]"));
        testing_support::RemoveTree(backupDir);
        unlink(filler.c_str());
    }
}

TEST_F(UpdaterRun, FiveFailedVerificationsRollBackToTheOldBytes) {
    // The update's line for the kernel does not match the kernel.
    ASSERT_EQ(RunShell(std::string("sed -i 's/^[0-9]* \\([0-9]* zImage \\)/1 \\1/' ") + kUpdateDir +
                       "/checksum.vela"),
              0);
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 21);
    EXPECT_EQ(run.progress.back(), "P:-21");
    EXPECT_EQ(RolledBackFiles(), before_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    EXPECT_EQ(Sleeps(), std::vector<std::string>(5, "sleep 5"));
    checks_test::SyncSyslog();
    for (int retry = 0; retry < 5; ++retry) {
        EXPECT_TRUE(Logged("failed to verify images, retry " + std::to_string(retry)));
    }
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 21)"));
}

TEST_F(UpdaterRun, FourFailedVerificationsThenAGoodOnePass) {
    // A checksum command that gets the kernel wrong four times.
    updater_test::ProgramStandIn cksum(
        "/usr/bin/cksum",
        std::string("#!/bin/sh\n") + kSummedFile +
            "case \"$f\" in zImage|*/zImage)\n"
            "  n=$(cat /run/appliance/zimage-sums 2>/dev/null || echo 0)\n"
            "  echo $((n + 1)) > /run/appliance/zimage-sums\n"
            "  if [ \"$n\" -lt 4 ]; then echo \"1 $(stat -c %s \"$f\") $f\"; exit 0; fi ;;\n"
            "esac\n" +
            kRealCksum);
    unlink("/run/appliance/zimage-sums");
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(Sleeps(), std::vector<std::string>(5, "sleep 5"));
    checks_test::SyncSyslog();
    for (int retry = 0; retry < 4; ++retry) {
        EXPECT_TRUE(Logged("failed to verify images, retry " + std::to_string(retry)));
    }
    EXPECT_FALSE(Logged("failed to verify images, retry 4"));
    EXPECT_EQ(CountLogged("failed to verify images, retry 0"), 1);
    unlink("/run/appliance/zimage-sums");
}

TEST_F(UpdaterRun, KilledInTheBootMediaStepASecondRunSucceeds) {
    constexpr char kInStep[] = "/run/appliance/in-step";
    constexpr char kHold[] = "/tmp/verify-hold";
    unlink(kInStep);
    unlink(kHold);
    ASSERT_EQ(mkfifo(kHold, 0600), 0);
    RunResult killed;
    pid_t standIn = 0;
    {
        // The verification after the install sums the files on the mounted boot partition: there
        // the checksum command reports its process id and blocks until it is killed.
        updater_test::ProgramStandIn cksum("/usr/bin/cksum",
                                           std::string("#!/bin/sh\n") + kSummedFile +
                                               "case \"$f\" in /tmp/bootmnt/*)\n"
                                               "  echo $$ > /run/appliance/in-step.new && mv "
                                               "/run/appliance/in-step.new /run/appliance/in-step\n"
                                               "  exec cat /tmp/verify-hold\n"
                                               "esac\n" +
                                               kRealCksum);
        const std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
        killed = RunUpdater(argv[0], argv, "/", true, [&](pid_t updater) {
            if (standIn == 0 && PathExists(kInStep)) {
                standIn = static_cast<pid_t>(std::stol(ReadFile(kInStep)));
                kill(updater, SIGKILL);
            }
        });
    }
    if (standIn > 0) {
        kill(standIn, SIGKILL);  // the blocked checksum command, now an orphan
    }
    unlink(kInStep);
    unlink(kHold);
    ASSERT_GT(standIn, 0) << "the updater did not reach the verification";
    EXPECT_EQ(killed.exitStatus, -1);
    ASSERT_FALSE(killed.progress.empty());
    EXPECT_EQ(killed.progress.back(), "P:60");
    // The kernel gave the semaphore back; the mount and the raised count are left behind.
    EXPECT_EQ(boot_test::BootSemValue(), 1);
    EXPECT_TRUE(testing_support::IsMountPoint("/tmp/bootmnt"));
    EXPECT_EQ(boot_test::InstallCount(), startCount_ + 1);

    testing_support::ClearSyslog();
    const RunResult second = RunUpdate();
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(WithoutDecompressionPoints(second.progress), kSuccessPoints);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmp/bootmnt"));
    EXPECT_EQ(boot_test::BootSemValue(), 1);
    const auto after = BootPartitionFiles();
    EXPECT_EQ(after.at("zImage"), Digest(ReadFile(std::string(kUpdateDir) + "/zImage")));
    checks_test::SyncSyslog();
    EXPECT_FALSE(boot_test::SyslogWith("removed a stale mount at /tmp/bootmnt").empty());
    // The count the killed run raised stays raised: lowered here as a restart of the
    // installation would.
    EXPECT_EQ(boot_test::InstallCount(), startCount_ + 1);
    WriteFile(vela::platform::kInstallFlag, "0");
}

// Every start of /bin/sh, recorded by the stand-in below: "<ignored-signal mask> <first argument>".
constexpr char kShellStarts[] = "/run/appliance/sh-starts";

// Whether the shell starts recorded with `firstArgument` (a script's path, or "-c" for a shell
// line) found SIGCHLD ignored; nullopt when there was none, or when they disagree.
std::optional<bool> ShellStartsFoundChildSignalIgnored(const std::string &firstArgument) {
    std::istringstream starts(ReadFile(kShellStarts));
    std::optional<bool> found;
    std::string mask;
    std::string argument;
    while (starts >> mask && std::getline(starts >> std::ws, argument)) {
        if (argument != firstArgument) {
            continue;
        }
        const bool ignored = ((std::stoull(mask, nullptr, 16) >> (SIGCHLD - 1)) & 1) != 0;
        if (found.has_value() && *found != ignored) {
            return std::nullopt;
        }
        found = ignored;
    }
    return found;
}

// A caller that ignores SIGCHLD (a daemon, or a shell after "trap '' CHLD") hands the ignored
// disposition down across exec. The updater still sees the real status of every child it waits
// for, and the programs it starts find SIGCHLD as the caller left it: the shell of a shell line,
// a program read through a pipe (the checksum command, a script) and a program run and waited for
// (the update's maintenance tool, a script).
TEST_F(UpdaterRun, CallerIgnoringChildSignalsChangesNoResultAndReachesThePrograms) {
    // The system's shell resets SIGCHLD for itself and its children: what it was handed is seen
    // by a stand-in in its place, which records it (bash hands its programs the dispositions it
    // was handed) and then runs it.
    updater_test::ProgramStandIn shell(
        "/bin/sh",
        "#!/bin/bash\n"
        "echo \"$(sed -n 's/^SigIgn:\\t//p' /proc/self/status) $1\" >> /run/appliance/sh-starts\n"
        "exec -a /bin/sh /bin/sh.before-test \"$@\"\n");
    const std::string manutil = std::string(kUpdateDir) + "/updater_manutil";
    WriteFile(manutil, "#!/bin/sh\nexit 0\n");
    chmod(manutil.c_str(), 0755);
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGCHLD ignored" : "SIGCHLD default");
        unlink(kShellStarts);
        testing_support::ClearSyslog();
        const RunResult run = RunUpdater(
            "/usr/bin/env", {"env", ignored ? "--ignore-signal=CHLD" : "--default-signal=CHLD",
                             std::string(kUpdateDir) + "/updater"});
        EXPECT_EQ(run.exitStatus, 0);
        for (const std::string &started :
             {std::string("-c"), std::string(kVelaCksumProgram), manutil}) {
            EXPECT_EQ(ShellStartsFoundChildSignalIgnored(started), std::optional<bool>(ignored))
                << started << "\n"
                << ReadFile(kShellStarts);
        }
        EXPECT_EQ(WithoutDecompressionPoints(run.progress), kSuccessPoints);
        EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
        EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
        checks_test::SyncSyslog();
        EXPECT_FALSE(Logged("fail to create velab@ckup."));
        EXPECT_TRUE(Logged(
            "Congratulations!! The update has been completed!! Do configupdate when next bootup."));
        testing_support::RemoveTree(std::string(kVolume) + "/VelaUpgrade.tar");
    }
    unlink(kShellStarts);
}

// The state letter of process `pid` ('S' sleeping, 'T' stopped, 'Z' ended, ...); 0 when there is
// no such process.
char ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Stopped and continued (job control) while it waits for the boot lock that another process
// holds, the updater goes on waiting, and updates once the lock is free.
TEST_F(UpdaterRun, StoppedAndContinuedWhileWaitingForTheBootLockGoesOnWaiting) {
    int go[2];
    int ready[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(go[1]);
        close(ready[0]);
        int id = -1;
        sembuf take{0, -1, SEM_UNDO};
        if (VELABootSemGet(&id) == 0 || semop(id, &take, 1) != 0) {
            _exit(1);
        }
        (void)!write(ready[1], "h", 1);
        char byte;
        (void)!read(go[0], &byte, 1);
        _exit(0);  // the kernel gives the semaphore back
    }
    close(go[0]);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the holder did not take the boot lock";
    close(ready[0]);
    enum { kWaiting, kStopped, kContinued, kReleased } stage = kWaiting;
    const auto waiters = [] { return semctl(boot_test::BootSemId(), 0, GETNCNT); };
    const auto stopped = [](pid_t pid) { return ProcessState(pid) == 'T'; };
    const RunResult run =
        RunUpdater(std::string(kUpdateDir) + "/updater", {std::string(kUpdateDir) + "/updater"},
                   "/", true, [&](pid_t updater) {
                       if (stage == kWaiting && waiters() == 1) {
                           kill(updater, SIGSTOP);
                           stage = kStopped;
                       } else if (stage == kStopped && stopped(updater)) {
                           kill(updater, SIGCONT);
                           stage = kContinued;
                       } else if (stage == kContinued && !stopped(updater) && waiters() == 1) {
                           close(go[1]);
                           stage = kReleased;
                       }
                   });
    if (stage != kReleased) {
        close(go[1]);
    }
    int status = -1;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(stage, kReleased) << "the updater did not wait for the lock again";
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(WithoutDecompressionPoints(run.progress), kSuccessPoints);
    checks_test::SyncSyslog();
    EXPECT_FALSE(Logged("Wait fail"));
}

// Whether process `pid` still runs (a zombie has ended).
bool Running(pid_t pid) {
    const char state = ProcessState(pid);
    return state != '\0' && state != 'Z';
}

// Waits (up to `limit`) until `done` holds; returns whether it did.
bool Eventually(const std::function<bool()> &done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A signal that ends the updater while it decompresses the root archive, whether it can be caught
// or not, ends the decompression with it: no xz keeps writing, and the partial archive does not
// stay on the target volume.
TEST_F(UpdaterRun, SignalEndingTheUpdaterDuringTheDecompressionEndsItToo) {
    constexpr char kXzPid[] = "/run/appliance/xz-pid";
    constexpr char kHold[] = "/tmp/xz-hold";
    const std::string partial = std::string(kVolume) + "/VelaUpgrade.tar";
    // An xz that writes the start of the archive, reports its process id and then blocks; asked
    // for its version, it answers as the machine's xz does.
    updater_test::ProgramStandIn xz(
        "/usr/bin/xz",
        "#!/bin/sh\n"
        "case \"$1\" in --robot) exec /usr/bin/xz.before-test \"$@\" ;; "
        "esac\n"
        "head -c 65536 /dev/zero\n"
        "echo $$ > /run/appliance/xz-pid.new && "
        "mv /run/appliance/xz-pid.new /run/appliance/xz-pid\n"
        "exec cat /tmp/xz-hold\n");
    unlink(kHold);
    ASSERT_EQ(mkfifo(kHold, 0600), 0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        unlink(kXzPid);
        pid_t standIn = 0;
        bool partialSeen = false;
        // The updater starts with these signals at their default, whatever this test inherited.
        const RunResult run = RunUpdater(
            "/usr/bin/env",
            {"env", "--default-signal=INT,HUP,TERM", std::string(kUpdateDir) + "/updater"}, "/",
            true, [&](pid_t updater) {
                if (standIn == 0 && PathExists(kXzPid)) {
                    standIn = static_cast<pid_t>(std::stol(ReadFile(kXzPid)));
                    partialSeen = PathExists(partial);
                    kill(updater, signal);
                }
            });
        ASSERT_GT(standIn, 0) << "the updater did not reach the decompression";
        EXPECT_TRUE(partialSeen);
        // A signal that can be caught stops the update, which rolls back and exits 40; SIGKILL
        // ends it.
        EXPECT_EQ(run.exitStatus, signal == SIGKILL ? -1 : 40)
            << "the updater was not ended by the signal";
        EXPECT_TRUE(Eventually([&] { return !Running(standIn); })) << "xz left running";
        EXPECT_TRUE(Eventually([&] { return !PathExists(partial); })) << "partial archive left";
        if (Running(standIn)) {
            kill(standIn, SIGKILL);
        }
        unlink(partial.c_str());
        testing_support::RemoveTree(std::string(kVolume) + "/velab@ckup");
    }
    unlink(kHold);
    unlink(kXzPid);
}

TEST_F(UpdaterRun, BootPartitionThatCannotBeMountedEndsWith21BeforeTheBootMedia) {
    RunResult run;
    {
        // Held open exclusively elsewhere: the kernel refuses to mount it.
        vela::UniqueFd exclusive(open("/dev/velaboot2", O_RDONLY | O_EXCL | O_CLOEXEC));
        ASSERT_TRUE(exclusive);
        run = RunUpdate();
    }
    EXPECT_EQ(run.exitStatus, 21);
    EXPECT_EQ(run.progress, std::vector<std::string>{"A:-21"});
    EXPECT_FALSE(testing_support::IsMountPoint("/tmp/bootmnt"));
    EXPECT_EQ(boot_test::BootSemValue(), 1);
    EXPECT_EQ(BootPartitionFiles(), before_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("==== Start flash update ===="));
    EXPECT_TRUE(Logged("Failed to mount boot partition"));
    EXPECT_FALSE(Logged("The VelaBoot partitions exist."));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 21)"));
    // The same progress line as a rejected command line; the step file names the failed step.
    EXPECT_EQ(ReadFile(kStepFile), "boot-prepare 0 0\n");
}

TEST_F(UpdaterRun, FailedBiosUpdateRollsBack) {
    fs::remove(std::string(kUpdateDir) + "/bios.ROM");
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 21);
    EXPECT_EQ(run.progress.back(), "P:-21");
    EXPECT_EQ(RolledBackFiles(), before_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("fail to upgrade BIOS"));
}

TEST_F(UpdaterRun, FailedPlacementRollsBackAndRemovesThePayload) {
    WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream");
    RewriteChecksums();
    const RunResult run = RunUpdate({"-x"});
    EXPECT_EQ(run.exitStatus, 26);
    EXPECT_EQ(run.progress.back(), "C:-26");
    EXPECT_EQ(RolledBackFiles(), before_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 26)"));
}

TEST_F(UpdaterRun, FailedMigrationBackupOnADualHeadSystemEndsWith61) {
    // A system partition that does not mount fails the migration backup.
    testing_support::ScopedBlockDevice raw("/dev/md0", 64 << 20);
    ASSERT_TRUE(raw.ok());
    WriteFile("/tmp/.dualhead", "");
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 61);
    EXPECT_EQ(run.progress.back(), "C:-61");
    EXPECT_EQ(RolledBackFiles(), before_);
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("Failed to backup image"));
}

TEST_F(UpdaterRun, NoFlashUpdateLeavesTheBootMediaAndStillPlaces) {
    WriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(BootPartitionFiles(), before_);
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("==== Skip flash update ===="));
}

TEST_F(UpdaterRun, NoFlashUpdateWhosePlacementFailsRollsNoBootMediaBack) {
    // The boot media were not touched, so the failure leaves them to themselves.
    WriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
    WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream");
    RewriteChecksums();
    const RunResult run = RunUpdate({"-x"});
    EXPECT_EQ(run.exitStatus, 26);
    EXPECT_EQ(run.progress.back(), "C:-26");
    EXPECT_EQ(BootPartitionFiles(), before_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_TRUE(checks_test::SyslogWith("fail to rollback").empty());
}

TEST_F(UpdaterRun, SmallUpdateInstallsOnceWithoutVerifyingOrPlacing) {
    const RunResult run = RunUpdate({"-r", "/volume1"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
    EXPECT_EQ(BootPartitionFiles().at("zImage"),
              Digest(ReadFile(std::string(kUpdateDir) + "/zImage")));
}

TEST_F(UpdaterRun, TargetVolumeWithBlankAndSemicolonNamesADirectory) {
    const std::string target = "/tmp/v 1;touch /tmp/pwned";
    fs::create_directories(target);
    const RunResult run = RunUpdate({"-v", target});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(PathExists(target + "/VelaUpgrade.tar") ||
                PathExists(target + "/VelaUpgrade.tar.gz"));
    EXPECT_EQ(VELAChecksumFileVerify(target.c_str()), 0);
    EXPECT_FALSE(PathExists(target + "/velab@ckup"));
    EXPECT_FALSE(PathExists("/tmp/pwned"));
    testing_support::RemoveTree("/tmp/v 1;touch ");
}

}  // namespace

namespace {

TEST_F(UpdaterRun, GroupUpdateOnAnEmmcModelTargetsTmpUnlessAVolumeFollows) {
    testing_support::ScopedFileRestore defaults("/etc.defaults/velainfo.conf");
    WriteFile("/etc.defaults/velainfo.conf",
              "unique=\"vela_x86_64_vs920\"\nsupport_emmc_boot=\"yes\"\nsupportraid=\"yes\"\n");
    struct Case {
        std::vector<std::string> options;
        std::string cleared;  // the backup directory the tail removes
        std::string kept;
    } const cases[] = {
        {{"-g"}, "/tmp/velab@ckup", "/volume1/velab@ckup"},
        {{"-g", "-v", "/volume1"}, "/volume1/velab@ckup", "/tmp/velab@ckup"},
        {{"-v", "/volume1", "-g"}, "/tmp/velab@ckup", "/volume1/velab@ckup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.size());
        fs::create_directories(c.cleared);
        fs::create_directories(c.kept);
        const RunResult run = RunUpdate(c.options);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_FALSE(PathExists(c.cleared));
        EXPECT_TRUE(PathExists(c.kept));
        testing_support::RemoveTree(c.kept);
    }
}

}  // namespace

namespace {

// The updater without the capabilities that let root pass directory permissions.
RunResult RunWithoutDacOverride(const std::string &cwd) {
    return RunUpdater("/usr/bin/setpriv",
                      {"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                       std::string(kUpdateDir) + "/updater"},
                      cwd);
}

TEST_F(UpdaterRun, UnreadableWorkingDirectoryEndsWith1) {
    fs::create_directories("/tmp/locked");
    chmod("/tmp/locked", 0);
    const RunResult run = RunWithoutDacOverride("/tmp/locked");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.progress, std::vector<std::string>{"A:-1"});
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("fail to open current directory. errno=13, Permission denied"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 1)"));
    rmdir("/tmp/locked");
}

TEST_F(UpdaterRun, SavedDirectoryThatCannotBeRestoredEndsWith2) {
    // The update's maintenance tool takes the search permission from the starting directory.
    fs::create_directories("/tmp/start");
    WriteFile(std::string(kUpdateDir) + "/updater_manutil", "#!/bin/sh\nchmod 0600 /tmp/start\n");
    chmod((std::string(kUpdateDir) + "/updater_manutil").c_str(), 0755);
    WriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
    const RunResult run = RunWithoutDacOverride("/tmp/start");
    EXPECT_EQ(run.exitStatus, 2);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), "C:-2");
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("updater_manutil exist, execute updater_manutil"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 2)"));
    rmdir("/tmp/start");
}

}  // namespace

namespace {

// What another user may plant at the fixed names in the shared /tmp does not steer the update.

TEST_F(UpdaterRun, LinkPlantedAtTheProgressFileIsNotWrittenThrough) {
    constexpr char kVictim[] = "/tmp/victim";
    WriteFile(kVictim, "victim");
    ASSERT_EQ(symlink(kVictim, kProgress), 0);
    const std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
    const RunResult run = RunUpdater(argv[0], argv, "/", false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadFile(kVictim), "victim");
    struct stat st {};
    ASSERT_EQ(lstat(kProgress, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(kProgress), "R:0:" + std::string(8, ' '));
    unlink(kVictim);
}

constexpr uid_t kOtherUser = 65534;

// Another user's process that holds an exclusive flock on `path` (opened for reading, as any user
// may open a file that others may read) until it is destroyed.
class OtherUsersLock {
  public:
    explicit OtherUsersLock(const std::string &path) {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(release_, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            char byte = 'n';
            if (setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                setresuid(kOtherUser, kOtherUser, kOtherUser) == 0) {
                const int fd = open(path.c_str(), O_RDONLY);
                byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            }
            (void)!write(ready[1], &byte, 1);
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the other user could not lock " << path;
        close(ready[0]);
    }
    ~OtherUsersLock() {
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
    }
    OtherUsersLock(const OtherUsersLock &) = delete;
    OtherUsersLock &operator=(const OtherUsersLock &) = delete;

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// A progress file that another user owns, or that others may write, is not rewritten in place but
// replaced by one of root's that only root may write; and whoever holds a lock on the progress
// file (which makes the progress points be skipped), the run's last line, failure or success,
// reaches it: no one can leave "R:0" for the UI after a failed update, or hide the outcome.
TEST_F(UpdaterRun, ProgressFileOfAnotherUserIsReplacedAndTheOutcomeAlwaysReachesIt) {
    struct Case {
        const char *name;
        uid_t owner;
        mode_t mode;
        bool locked;    // another user holds a lock on it throughout the run
        bool notNewer;  // the update fails its checks (10) instead of succeeding
        std::string outcome;
    } const cases[] = {
        {"another user's file, locked", kOtherUser, 0644, true, true, "A:-10:      "},
        {"another user's file", kOtherUser, 0644, false, false, "R:0:      "},
        {"root's file that others may write", 0, 0666, false, true, "A:-10:      "},
        {"root's file, locked by another user: failure", 0, 0644, true, true, "A:-10:      "},
        {"root's file, locked by another user: success", 0, 0644, true, false, "R:0:      "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.notNewer) {
            SetVersionKey("buildnumber", "25556");
        }
        // What the file's owner wants the UI to read, or an earlier point of the run.
        WriteFile(kProgress, c.owner != 0 ? "R:0:      " : "P:60:      ");
        ASSERT_EQ(chown(kProgress, c.owner, c.owner), 0);
        ASSERT_EQ(chmod(kProgress, c.mode), 0);
        RunResult run;
        {
            std::unique_ptr<OtherUsersLock> lock;
            if (c.locked) {
                lock = std::make_unique<OtherUsersLock>(kProgress);
            }
            const std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
            run = RunUpdater(argv[0], argv, "/", false);
        }
        EXPECT_EQ(run.exitStatus, c.notNewer ? 10 : 0);
        struct stat st {};
        ASSERT_EQ(lstat(kProgress, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
        EXPECT_EQ(ReadFile(kProgress).substr(0, c.outcome.size()), c.outcome);
        unlink(kProgress);
        TearDown();
    }
}

// The step file at its fixed name: a directory planted there does not stop the step writes (it is
// moved aside, its contents kept for its owner), and the temporary files that a killed run's step
// writer left behind are cleared away; what another user keeps under such a name stays.
TEST_F(UpdaterRun, StepFileReplacesWhatWasPlantedAndClearsOurLeftovers) {
    constexpr char kStep[] = "/tmp/update.step";
    const std::string ours = std::string(kStep) + ".k1Lled";
    const std::string theirs = std::string(kStep) + ".Other5";
    testing_support::RemoveTree(kStep);
    ASSERT_EQ(mkdir(kStep, 0777), 0);
    WriteFile(std::string(kStep) + "/kept", "kept");
    ASSERT_EQ(chown(kStep, kOtherUser, kOtherUser), 0);
    WriteFile(ours, "payload 0 0\n");
    WriteFile(theirs, "theirs");
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);

    EXPECT_EQ(RunUpdate().exitStatus, 0);
    struct stat st {};
    ASSERT_EQ(lstat(kStep, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(kStep), "done 0 0\n");
    EXPECT_FALSE(PathExists(ours)) << "our leftover stays";
    EXPECT_EQ(ReadFile(theirs), "theirs");
    std::vector<std::string> aside;
    for (const auto &entry : fs::directory_iterator("/tmp")) {
        if (entry.is_directory() && entry.path().string().rfind(std::string(kStep) + ".", 0) == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0] + "/kept"), "kept");
    testing_support::RemoveTree(aside[0]);
    unlink(theirs.c_str());
    unlink(kStep);
}

TEST_F(UpdaterRun, MountDirectoryMadeByAnotherUserDoesNotBlockTheUpdate) {
    rmdir("/tmp/bootmnt");
    ASSERT_EQ(mkdir("/tmp/bootmnt", 0755), 0);
    ASSERT_EQ(chown("/tmp/bootmnt", 65534, 65534), 0);
    const RunResult run = RunUpdate();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(WithoutDecompressionPoints(run.progress), kSuccessPoints);
    EXPECT_EQ(BootPartitionFiles().at("zImage"),
              Digest(ReadFile(std::string(kUpdateDir) + "/zImage")));
    struct stat st {};
    ASSERT_EQ(lstat("/tmp/bootmnt", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
}

// A recover patch whose checksum file names a file through a link to a directory outside it.
TEST_F(UpdaterRun, RecoverPatchLineThroughALinkedDirectoryFails) {
    const std::string patch = "/tmp/recover-root/.vela/patch";
    fs::create_directories(patch + "/l");
    // The line is made for a copy of the outside file, then the directory becomes the link.
    fs::copy_file("/etc/passwd", patch + "/l/passwd");
    const vela::UniqueFd start(open(".", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(chdir(patch.c_str()), 0);
    std::string line;
    EXPECT_EQ(updater::MakeChecksumLine("l/passwd", &line), 0);
    ASSERT_EQ(fchdir(start.get()), 0);
    WriteFile(patch + "/checksum.vela", line + "\n");
    ASSERT_EQ(VELAChecksumFileVerify(patch.c_str()), 0) << line;
    fs::remove_all(patch + "/l");
    ASSERT_EQ(symlink("/etc", (patch + "/l").c_str()), 0);

    const RunResult run = RunUpdater(kUpdater, {"updater", "-a", "/tmp/recover-root"});
    EXPECT_EQ(run.exitStatus, 255);
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("fail to verify recover patch at " + patch));
    testing_support::RemoveTree("/tmp/recover-root");
}

// The verifier reads what it looked at, and never waits for a FIFO's writer: a checksum file that
// is a FIFO is refused at once, and a listed file swapped for a FIFO after the verifier opened it
// (here by the checksum command itself, the moment it starts) does not hold the run up: the
// command sums the file the verifier holds.
TEST_F(UpdaterRun, RecoverPatchVerificationNeverWaitsForAFifo) {
    const std::string patch = "/tmp/recover-root/.vela/patch";
    fs::create_directories(patch);
    WriteFile(patch + "/payload", "the recover patch's file\n");
    ASSERT_EQ(RunShell(Q(kVelacksum) + " write " + patch + " >/dev/null"), 0);
    const std::string list = ReadFile(patch + "/checksum.vela");
    // Without a time limit a run that waits would hold the test up: 124 is the limit's.
    const std::vector<std::string> verify = {"timeout", "20", kUpdater, "-a", "/tmp/recover-root"};

    unlink((patch + "/checksum.vela").c_str());
    ASSERT_EQ(mkfifo((patch + "/checksum.vela").c_str(), 0644), 0);
    EXPECT_EQ(RunUpdater("/usr/bin/timeout", verify).exitStatus, 255);
    unlink((patch + "/checksum.vela").c_str());
    WriteFile(patch + "/checksum.vela", list);

    RunResult run;
    {
        updater_test::ProgramStandIn cksum("/usr/bin/cksum",
                                           std::string("#!/bin/sh\n") + kSummedFile +
                                               "case \"$f\" in */.vela/patch/payload)\n"
                                               "  rm -f \"$f\" && mkfifo \"$f\" ;;\n"
                                               "esac\n" +
                                               kRealCksum);
        run = RunUpdater("/usr/bin/timeout", verify);
    }
    struct stat st {};
    EXPECT_TRUE(lstat((patch + "/payload").c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        << "the file was not swapped";
    EXPECT_EQ(run.exitStatus, 0);
    testing_support::RemoveTree("/tmp/recover-root");
}

}  // namespace

namespace {

constexpr char kRunLock[] = "/run/updater.lock";
constexpr int kRunLocked = 4;
constexpr char kRefusal[] = "another update is running (/run/updater.lock is locked), not started";

// The run lock held by the test, as a running update holds it.
class RunLockHolder {
  public:
    RunLockHolder() : fd_(open(kRunLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(flock(fd_.get(), LOCK_EX | LOCK_NB), 0);
    }

  private:
    vela::UniqueFd fd_;
};

// Whether the run lock is free now (taking it and giving it back at once).
bool RunLockFree() {
    const vela::UniqueFd fd(open(kRunLock, O_RDWR | O_CLOEXEC));
    return fd && flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Runs the updater in the update directory with `options`, its standard error kept in *error.
RunResult RunCapturingError(const std::vector<std::string> &options, std::string *error) {
    constexpr char kErrorFile[] = "/tmp/updater-stderr";
    std::string command = "exec ";
    command += Q(std::string(kUpdateDir) + "/updater");
    for (const std::string &option : options) {
        command += ' ';
        command += Q(option);
    }
    const RunResult run = RunUpdater("/bin/sh", {"sh", "-c", command + " 2>" + kErrorFile});
    *error = ReadFile(kErrorFile);
    unlink(kErrorFile);
    return run;
}

TEST_F(UpdaterRun, SecondUpdateWhileOneRunsIsRefusedAtOnce) {
    RunLockHolder running;
    std::string error;
    const RunResult run = RunCapturingError({}, &error);
    EXPECT_EQ(run.exitStatus, kRunLocked);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(error, "updater: another update is running, not started\n");
    EXPECT_EQ(BootPartitionFiles(), before_);
    EXPECT_EQ(boot_test::InstallCount(), startCount_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged(kRefusal));
    EXPECT_FALSE(Logged("==== Start flash update ===="));
    EXPECT_FALSE(Logged("Failed to accomplish the update! (errno = 4)"));
}

TEST_F(UpdaterRun, BootMediaModesTakeTheRunLockTheOtherModesDoNot) {
    struct Case {
        std::vector<std::string> options;
        bool blocked;
    } const cases[] = {
        {{"-b", kUpdateDir}, true},
        {{"-f", kUpdateDir}, true},
        {{"-k", "pre"}, false},
        {{"-k", "post"}, false},
        {{"-p"}, false},
        {{"-h"}, false},
        {{"-a", "/tmp/no-such-root"}, false},
        {{"-d", kUpdateDir}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::string error;
        const RunResult alone = RunCapturingError(c.options, &error);
        EXPECT_NE(alone.exitStatus, kRunLocked);
        testing_support::ClearSyslog();
        const auto bootFiles = BootPartitionFiles();
        RunLockHolder running;
        const RunResult locked = RunCapturingError(c.options, &error);
        checks_test::SyncSyslog();
        if (c.blocked) {
            EXPECT_EQ(locked.exitStatus, kRunLocked);
            EXPECT_EQ(BootPartitionFiles(), bootFiles);
            EXPECT_EQ(error, "updater: another update is running, not started\n");
            EXPECT_TRUE(Logged(kRefusal));
            EXPECT_FALSE(Logged("fail to upgrade BIOS"));
        } else {
            EXPECT_EQ(locked.exitStatus, alone.exitStatus);
            EXPECT_FALSE(Logged(kRefusal));
        }
        EXPECT_TRUE(locked.progress.empty());
    }
}

TEST_F(UpdaterRun, RunLockIsFreeAfterARunEndsAndAfterARunIsKilled) {
    ASSERT_EQ(RunUpdate().exitStatus, 0);
    EXPECT_TRUE(RunLockFree());

    // A run waiting for the boot lock, which the test holds, is killed there.
    ASSERT_EQ(VELABootLock(), 1);
    bool heldWhileRunning = false;
    bool killed = false;
    const std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
    const RunResult run = RunUpdater(argv[0], argv, "/", true, [&](pid_t updater) {
        if (!killed && semctl(boot_test::BootSemId(), 0, GETNCNT) == 1) {
            heldWhileRunning = !RunLockFree();
            kill(updater, SIGKILL);
            killed = true;
        }
    });
    EXPECT_EQ(VELABootUnlock(), 1);
    EXPECT_TRUE(killed);
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_TRUE(RunLockFree());
    EXPECT_EQ(RunUpdate().exitStatus, 0);
}

// Starts `argv` (from "/", output to /dev/null, the sleep shim added) and returns its process id.
pid_t StartInBackground(const std::vector<std::string> &argv) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        testing_support::ExecProgram(argv, {});
    }
    return child;
}

// The exit status of the child `pid` once it ends; -1 when it did not exit.
int ExitStatusOf(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A dry run never takes the run lock. While an update runs it says so and stops (4) as a second
// update would; an update started while a dry run is under way runs, neither refused nor made to
// wait: it ends while the dry run is still held in the middle of its checks.
TEST_F(UpdaterRun, CheckTakesNoRunLockAndNeverStopsAnUpdate) {
    {
        RunLockHolder running;
        std::string error;
        const RunResult check = RunCapturingError({"--check"}, &error);
        EXPECT_EQ(check.exitStatus, kRunLocked);
        EXPECT_EQ(error, "updater: another update is running, not started\n");
        EXPECT_TRUE(check.progress.empty());
        checks_test::SyncSyslog();
        EXPECT_TRUE(Logged(kRefusal));
        testing_support::ClearSyslog();
    }
    constexpr char kHeld[] = "/run/appliance/check-held";
    constexpr char kRelease[] = "/tmp/check-release";
    unlink(kHeld);
    rmdir("/run/appliance/check-hold-taken");
    unlink(kRelease);
    ASSERT_EQ(mkfifo(kRelease, 0600), 0);
    RunResult update;
    bool lockFreeMeanwhile = false;
    int checkStatus = -1;
    {
        // The first checksum command of all, the dry run's, reports itself and waits for the
        // release; the others run at once.
        updater_test::ProgramStandIn cksum(
            "/usr/bin/cksum", std::string("#!/bin/sh\n") +
                                  "if mkdir /run/appliance/check-hold-taken 2>/dev/null; then\n"
                                  "  echo $$ > /run/appliance/check-held\n"
                                  "  cat /tmp/check-release > /dev/null\n"
                                  "fi\n" +
                                  kRealCksum);
        const pid_t check = StartInBackground({std::string(kUpdateDir) + "/updater", "--check"});
        ASSERT_TRUE(Eventually([&] { return PathExists(kHeld); })) << "the dry run did not start";
        lockFreeMeanwhile = RunLockFree();
        update = RunUpdate();
        const bool checkStillHeld = Running(check);
        // The release: the end of what the held command reads.
        EXPECT_GE(close(open(kRelease, O_WRONLY | O_CLOEXEC)), 0);
        checkStatus = ExitStatusOf(check);
        EXPECT_TRUE(checkStillHeld) << "the dry run ended before the update";
    }
    unlink(kHeld);
    unlink(kRelease);
    rmdir("/run/appliance/check-hold-taken");
    EXPECT_TRUE(lockFreeMeanwhile) << "the dry run holds the run lock";
    EXPECT_EQ(update.exitStatus, 0);
    EXPECT_EQ(WithoutDecompressionPoints(update.progress), kSuccessPoints);
    EXPECT_EQ(checkStatus, 0);
    checks_test::SyncSyslog();
    EXPECT_FALSE(Logged(kRefusal));
}

// In network-install mode the dry run mounts the installed system's root partition at /tmpRoot
// read-only, never replaying a journal onto it, and unmounts only what it mounted: a mount it
// found there stays.
TEST_F(UpdaterRun, CheckInNetworkInstallModeLeavesTheDiskAndWhatItFoundMounted) {
    unlink("/initrd");
    // The system partition mounted there already.
    fs::create_directories("/tmpRoot");
    ASSERT_EQ(RunShell("mount /dev/md0 /tmpRoot"), 0);
    RunResult check = RunUpdater(std::string(kUpdateDir) + "/updater",
                                 {std::string(kUpdateDir) + "/updater", "--check"});
    EXPECT_EQ(check.exitStatus, 0) << check.output;
    EXPECT_TRUE(testing_support::IsMountPoint("/tmpRoot")) << "the system partition was unmounted";
    testing_support::UnmountAll("/tmpRoot");

    // Something else mounted there, and a system partition that does not mount.
    {
        testing_support::ScopedBlockDevice unformatted("/dev/md0", 64 << 20);
        ASSERT_TRUE(unformatted.ok());
        const std::unique_ptr<testing_support::ScopedMount> other =
            testing_support::ScopedMount::Tmpfs("/tmpRoot", 1024);
        ASSERT_TRUE(other->mounted());
        WriteFile("/tmpRoot/kept", "kept");
        check = RunUpdater(std::string(kUpdateDir) + "/updater",
                           {std::string(kUpdateDir) + "/updater", "--check"});
        EXPECT_EQ(check.exitStatus, 5) << check.output;
        EXPECT_EQ(ReadFile("/tmpRoot/kept"), "kept") << "what was mounted at /tmpRoot is gone";
    }

    // An ext4 system partition whose journal is marked for recovery: a read-only mount that loads
    // the journal would replay it and write the device.
    testing_support::ScopedBlockDevice journaled("/dev/md0", 64 << 20, "ext4");
    ASSERT_TRUE(journaled.ok());
    ASSERT_EQ(RunShell("debugfs -w -R 'feature needs_recovery' /dev/md0 >/dev/null 2>&1"), 0);
    const std::string before = Digest(ReadFile("/dev/md0"));
    check = RunUpdater(std::string(kUpdateDir) + "/updater",
                       {std::string(kUpdateDir) + "/updater", "--check"});
    EXPECT_EQ(check.exitStatus, 0) << check.output;
    EXPECT_NE(check.output.find("system on disk"), std::string::npos);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmpRoot"));
    EXPECT_EQ(Digest(ReadFile("/dev/md0")), before) << "the dry run wrote the system partition";
    WriteFile("/initrd", "");
}

}  // namespace

namespace {

constexpr char kLoaderSums[] = "/run/appliance/loader-sums";

// A checksum command that reports a wrong sum for the EFI loader installed on the factory
// partition the first `lies` times it is asked, and counts how often it is asked.
std::string LoaderLyingCksum(int lies) {
    return std::string("#!/bin/sh\n") + kSummedFile +
           "case \"$f\" in /tmp/bootmnt/*VelaBootLoader.efi)\n"
           "  n=$(cat /run/appliance/loader-sums 2>/dev/null || echo 0)\n"
           "  echo $((n + 1)) > /run/appliance/loader-sums\n"
           "  if [ \"$n\" -lt " +
           std::to_string(lies) +
           " ]; then echo \"1 $(stat -c %s \"$f\") $f\"; exit 0; fi ;;\n"
           "esac\n" +
           kRealCksum;
}

struct LoaderCheckCase {
    const char *name;
    bool fullUpdate;  // a whole update, else the factory partition alone with -f
    int lies;         // checks of the installed loader that fail
    int status;
    int checks;  // checks of the installed loader made
};

void PrintTo(const LoaderCheckCase &c, std::ostream *os) {
    *os << c.name;
}

// The factory partition holds an older GRUB version than the update's, so the update installs its
// EFI loader there and verifies it; the partition is emptied again afterwards.
class FactoryLoaderRun : public UpdaterRun, public ::testing::WithParamInterface<LoaderCheckCase> {
  protected:
    void SetUp() override {
        UpdaterRun::SetUp();
        ClearFactoryPartition();
        WithFactoryPartition(
            [] { WriteFile(std::string(kSeedMount) + "/GRUB_VER", "GRUB_VERSION=\"2\"\n"); });
        unlink(kLoaderSums);
    }
    void TearDown() override {
        ClearFactoryPartition();
        unlink(kLoaderSums);
        UpdaterRun::TearDown();
    }
};

// A loader that fails its check is installed and checked again on the next attempt; five failed
// attempts fail the update, and a loader that passes on a later attempt is a success.
TEST_P(FactoryLoaderRun, LoaderThatFailsItsCheckIsInstalledAgain) {
    const LoaderCheckCase &c = GetParam();
    const std::string updateGrub = ReadFile(std::string(kUpdateDir) + "/GRUB_VER");
    ASSERT_NE(updateGrub, "GRUB_VERSION=\"2\"\n");
    RunResult run;
    {
        updater_test::ProgramStandIn cksum("/usr/bin/cksum", LoaderLyingCksum(c.lies));
        run = c.fullUpdate ? RunUpdate() : RunUpdater(kUpdater, {"updater", "-f", kUpdateDir});
    }
    EXPECT_EQ(run.exitStatus, c.status);
    ASSERT_TRUE(PathExists(kLoaderSums));
    EXPECT_EQ(ReadFile(kLoaderSums), std::to_string(c.checks) + "\n");
    EXPECT_EQ(FactoryPartitionFile("EFI/boot/VelaBootLoader.efi"),
              ReadFile(std::string(kUpdateDir) + "/VelaBootLoader.efi"));
    // The partition records the update's GRUB version only for a loader that passed its check.
    EXPECT_EQ(FactoryPartitionFile("GRUB_VER"),
              c.status == 0 ? updateGrub : std::string("GRUB_VERSION=\"2\"\n"));
    checks_test::SyncSyslog();
    const int failedChecks = c.status == 0 ? c.checks - 1 : c.checks;
    // Only the factory partition's verification fails here.
    for (int retry = 0; retry < 5; ++retry) {
        EXPECT_EQ(
            testing_support::SyslogWith("failed to verify images, retry " + std::to_string(retry))
                .size(),
            retry < failedChecks ? 1u : 0u)
            << retry;
    }
    if (c.fullUpdate && c.status == 0) {
        EXPECT_EQ(WithoutDecompressionPoints(run.progress), kSuccessPoints);
    } else if (c.fullUpdate) {
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(run.progress.back(), "P:-21");
        EXPECT_TRUE(Logged("fail to upgrade factory partition"));
        EXPECT_EQ(RolledBackFiles(), before_);
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    LoaderChecks, FactoryLoaderRun,
    ::testing::Values(LoaderCheckCase{"factory_only_every_check_fails", false, 100, 21, 5},
                      LoaderCheckCase{"update_every_check_fails", true, 100, 21, 5},
                      LoaderCheckCase{"factory_only_first_check_fails", false, 1, 0, 2},
                      LoaderCheckCase{"update_first_check_fails", true, 1, 0, 2}),
    [](const ::testing::TestParamInfo<LoaderCheckCase> &caseInfo) { return caseInfo.param.name; });

}  // namespace

namespace {

constexpr char kRunningVersion[] = "/etc.defaults/VERSION";
constexpr char kSystemInfo[] = "/etc/velainfo.conf";
constexpr char kRCPowerMarker[] = "/var/.updater_enable_rcpower";
constexpr int64_t kRCPowerOn = 0x5500;
constexpr int64_t kRCPowerOff = 0x5600;

struct StagedBiosCase {
    const char *name;
    const char *rcPower;  // the user's RC power setting; null: not set
    std::vector<int64_t> commands;
};

// A running release old enough for the update's BIOS, updated from the installer environment (the
// only way past the upgrade-path rule at such a build): the BIOS image is staged on the boot
// partition, and the failed placement that follows rolls the boot partition back without it. RC
// power is switched off again only where the user had it off.
TEST_F(UpdaterRun, RollbackWithdrawsTheStagedBiosImage) {
    testing_support::ScopedFileRestore running(kRunningVersion);
    testing_support::ScopedFileRestore info(kSystemInfo);
    const std::string infoText = ReadFile(kSystemInfo);
    ASSERT_EQ(RunShell(std::string("sed -i 's/^buildnumber=.*/buildnumber=\"3000\"/' ") +
                       kRunningVersion),
              0);
    unlink("/initrd");
    const StagedBiosCase cases[] = {
        {"setting not readable", nullptr, {}},
        {"RC power on", "yes", {}},
        {"RC power off: switched on for the BIOS and off again", "no", {kRCPowerOn, kRCPowerOff}},
    };
    for (const StagedBiosCase &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        testing_support::ScopedVelabios hardware;
        WriteFile(kSystemInfo, infoText + (c.rcPower != nullptr ? std::string("enableRCPower=\"") +
                                                                      c.rcPower + "\"\n"
                                                                : std::string()));
        SeedBootPartition();
        before_ = BootPartitionFiles();
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream");
        RewriteChecksums();

        const RunResult run = RunUpdate({"-x"});
        EXPECT_EQ(run.exitStatus, 26);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), "P:90"), 1)
            << "the BIOS image was not staged";
        EXPECT_EQ(run.progress.back(), "C:-26");
        EXPECT_EQ(RolledBackFiles(), before_);
        EXPECT_FALSE(PathExists(kRCPowerMarker));
        std::vector<int64_t> commands;
        for (const testing_support::HardwareCommandRecord &record : hardware.Commands()) {
            commands.push_back(record.command);
        }
        EXPECT_EQ(commands, c.commands);
        checks_test::SyncSyslog();
        EXPECT_EQ(testing_support::SyslogWith("Remove new bios ROM").size(), 1u);
        EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 26)"));
        ClearFactoryPartition();
    }
    WriteFile("/initrd", "");
}

// The target volume fills up while the placed archive's checksum line is made: the line cannot
// be written in full, so the placement fails and the update is rolled back instead of leaving an
// archive without its line for the next boot.
TEST_F(UpdaterRun, ChecksumLineThatCannotBeWrittenFailsThePlacement) {
    const std::unique_ptr<testing_support::ScopedMount> volume =
        testing_support::ScopedMount::Image(kVolume, "ext2", 24);
    ASSERT_TRUE(volume->mounted());
    RunResult run;
    {
        // Another writer takes every free block of the volume when the archive's sum is taken.
        updater_test::ProgramStandIn cksum(
            "/usr/bin/cksum",
            std::string("#!/bin/sh\n") + kSummedFile +
                "case \"$f\" in VelaUpgrade.tar*)\n"
                "  cat /dev/zero > /volume1/filler 2>/dev/null\n"
                "  i=0\n"
                "  while head -c 1024 /dev/zero > /volume1/filler.$i 2>/dev/null; do i=$((i + 1)); "
                "done ;;\n"
                "esac\n" +
                kRealCksum);
        run = RunUpdate();
    }
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/filler"));
    EXPECT_EQ(run.exitStatus, 26);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), "C:-26");
    EXPECT_EQ(RolledBackFiles(), before_);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/velab@ckup"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(Logged("writing unequal bytes to file"));
    EXPECT_TRUE(Logged("Failed to write checksum of /volume1/VelaUpgrade.tar under /volume1"));
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_FALSE(Logged("checksum of /volume1/VelaUpgrade.tar is written"));
}

}  // namespace

namespace {

// ---- Files of the update directory that are not regular files of it ------------------------

// A directory beside the update, where links out of it lead.
constexpr char kOutside[] = "/tmp/outside";
// Where the update's own programs (its maintenance tool and bootloader script) note each start.
constexpr char kProgramsStarted[] = "/run/update-programs-started";
// A run that has not ended after this long hangs: it is ended, with what it started, and its row
// fails instead of the suite waiting for ever.
constexpr auto kRunBound = std::chrono::seconds(120);

// A program of the update that only notes its start.
std::string NotingProgram() {
    return std::string("#!/bin/sh\necho \"$0 $*\" >> ") + kProgramsStarted + "\n";
}

void WriteProgram(const std::string &path) {
    WriteFile(path, NotingProgram());
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Every entry under `dir` by its path from there: a regular file with its bytes, a directory, a
// link with its text, anything else by its type; lost+found left out.
std::map<std::string, std::string> Tree(const std::string &dir) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), dir);
        if (name == "lost+found") {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[name] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_regular_file(status)) {
            tree[name] = "file " + ReadFile(it->path());
        } else if (fs::is_directory(status)) {
            tree[name] = "directory";
        } else {
            tree[name] = "other";
        }
    }
    return tree;
}

// An entry of Tree() in a few words: a file by its size and a digest of its bytes.
std::string Brief(const std::map<std::string, std::string> &tree, const std::string &name) {
    const auto entry = tree.find(name);
    if (entry == tree.end()) {
        return "(none)";
    }
    return entry->second.rfind("file ", 0) == 0 ? "file " + Digest(entry->second.substr(5))
                                                : entry->second;
}

// Fails the test, naming each entry that differs, unless `after` is `before` byte for byte.
void ExpectUnchanged(const std::map<std::string, std::string> &before,
                     const std::map<std::string, std::string> &after, const std::string &what) {
    if (after == before) {
        return;
    }
    std::map<std::string, std::string> names = before;
    names.insert(after.begin(), after.end());
    std::string differences;
    for (const auto &[name, ignored] : names) {
        if (before.count(name) != after.count(name) || before.at(name) != after.at(name)) {
            differences +=
                "  " + name + ": " + Brief(before, name) + " -> " + Brief(after, name) + "\n";
        }
    }
    ADD_FAILURE() << what << " changed:\n" << differences;
}

// Everything on the partition of `device`, looked at on the seed mount point.
std::map<std::string, std::string> PartitionTree(const std::string &device) {
    std::map<std::string, std::string> tree;
    fs::create_directories(kSeedMount);
    if (RunShell("mount " + device + " " + kSeedMount) != 0) {
        ADD_FAILURE() << "cannot mount " << device;
        return tree;
    }
    tree = Tree(kSeedMount);
    RunShell(std::string("umount ") + kSeedMount);
    return tree;
}

// What a release may leave at a name of its update directory instead of a regular file.
enum class Planted { kLinkOut, kDanglingLink, kFifo, kDirectory, kSocket, kDevice };

// Puts `planted` at `name` of the update directory. A link out leads to a file of the same name
// beside the update: the update's own file moved there (so its checksum line still matches, and
// a run that followed the link would install it), else one made for the row.
void Plant(const std::string &name, Planted planted) {
    const std::string path = std::string(kUpdateDir) + "/" + name;
    const std::string outside = std::string(kOutside) + "/" + name;
    fs::create_directories(kOutside);
    if (planted == Planted::kLinkOut) {
        if (fs::exists(fs::symlink_status(path))) {
            fs::rename(path, outside);
        } else if (name == "packages") {
            fs::create_directories(outside);
            WriteFile(outside + "/VelaPhotos.vpk", "package");
        } else if (name == "updater_manutil" || name == "uboot_do_upd.sh" ||
                   name == "sas_fw_upgrade_tool") {
            WriteProgram(outside);
        } else {
            WriteFile(outside, "a file beside the update: " + name);
        }
        fs::create_symlink(outside, path);
        return;
    }
    testing_support::RemoveTree(path);
    switch (planted) {
        case Planted::kDanglingLink:
            fs::create_symlink(std::string(kOutside) + "/nothing-here", path);
            break;
        case Planted::kFifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0755), 0);
            break;
        case Planted::kDirectory:
            fs::create_directories(path);
            break;
        case Planted::kSocket: {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un address {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
            EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)), 0);
            close(fd);
            break;
        }
        case Planted::kDevice:  // the null device's numbers: nothing happens should it be opened
            ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
            break;
        case Planted::kLinkOut:
            break;
    }
}

// Runs the updater of the update directory with `options`, ended with everything it started if it
// runs longer than kRunBound (`hung` then tells); a FIFO at `fifo` is then opened for a moment, so
// that a program blocked on it goes on and ends.
RunResult RunBounded(const std::vector<std::string> &options, bool captureProgress, bool *hung,
                     const std::string &fifo = "") {
    std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto start = std::chrono::steady_clock::now();
    *hung = false;
    return RunUpdater(argv[0], argv, "/", captureProgress, [&](pid_t updater) {
        if (*hung || std::chrono::steady_clock::now() - start < kRunBound) {
            return;
        }
        *hung = true;
        kill(-updater, SIGKILL);
        kill(updater, SIGKILL);
        if (!fifo.empty()) {
            const int unblock = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            if (unblock >= 0) {
                close(unblock);
            }
        }
    });
}

// The updater's message that refuses `name`, when it logged one that tells `what` it is.
bool RefusalLogged(const std::string &name, const std::string &what) {
    for (const std::string &message : UpdaterMessageTexts()) {
        if (message.rfind(name + " of the update is ", 0) == 0 &&
            message.find(what) != std::string::npos &&
            message.find(", not a ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class UpdateFilesRun : public UpdaterRun {
  protected:
    void SetUp() override {
        UpdaterRun::SetUp();
        unlink(kProgramsStarted);
        testing_support::RemoveTree(kOutside);
    }
    void TearDown() override {
        unlink(kProgramsStarted);
        testing_support::RemoveTree(kOutside);
        UpdaterRun::TearDown();
    }

    // A fresh copy of the update, with a maintenance tool and a bootloader script that note when
    // they start.
    static void FreshUpdate() {
        testing_support::RemoveTree(kUpdateDir);
        testing_support::RemoveTree(kOutside);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        WriteProgram(std::string(kUpdateDir) + "/updater_manutil");
        WriteProgram(std::string(kUpdateDir) + "/uboot_do_upd.sh");
    }
};

// Each kind of file the run reads from the update directory or copies out of it, with a link out
// of the directory, a FIFO, a directory, a socket, a device or a link to nothing in its place: the
// update is refused before anything is read or written, with the status the run gives that file
// missing or unusable, and a message that names the file and what it is. --check finds the same.
// Nothing is written to the boot partition, the factory partition or the volume, no program of the
// update runs, and no run hangs.
TEST_F(UpdateFilesRun, EntriesThatAreNotRegularFilesOfTheUpdateAreRefusedBeforeAnythingIsWritten) {
    const std::vector<std::string> small = {"-r", kVolume};
    const std::vector<std::string> group = {"-g"};
    constexpr char kOut[] = "outside the update directory";
    struct Case {
        const char *name;
        Planted planted;
        int status;
        const char *what;  // in the refusal
        std::vector<std::string> options;
        const char *marker;  // a marker file the row's mode needs, or nullptr
    } const cases[] = {
        // Links out of the update directory, at each kind of file.
        {"VERSION", Planted::kLinkOut, 7, kOut, {}, nullptr},
        {"VERSION", Planted::kLinkOut, 12, kOut, small, nullptr},
        {"updater_manutil", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"uboot_do_upd.sh", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"zImage", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"rd.gz", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"vender", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"grub_cksum.vela", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"checksum.vela", Planted::kLinkOut, 19, kOut, {}, nullptr},
        {"checksum.vela", Planted::kLinkOut, 19, kOut, {}, "noflashupdate"},
        {"VelaBootLoader.efi", Planted::kLinkOut, 21, kOut, {}, nullptr},
        {"GRUB_VER", Planted::kLinkOut, 21, kOut, {}, nullptr},
        {"startup.nsh", Planted::kLinkOut, 21, kOut, {}, nullptr},
        {"FvUpdateSpi.efi", Planted::kLinkOut, 21, kOut, {}, nullptr},
        {"grub.conf", Planted::kLinkOut, 21, kOut, group, ".update_velaboot1"},
        {"bios.ROM", Planted::kLinkOut, 21, kOut, {}, nullptr},
        {"bios_r2.ROM", Planted::kLinkOut, 21, kOut, {}, nullptr},
        {"hda1.tgz", Planted::kLinkOut, 26, kOut, {}, nullptr},
        {"hda1.tgz", Planted::kLinkOut, 26, kOut, {}, "noflashupdate"},
        {"packages", Planted::kLinkOut, 26, kOut, {}, nullptr},
        {"indexdb.txz", Planted::kLinkOut, 26, kOut, {}, nullptr},
        {"velahdpack_img.txz", Planted::kLinkOut, 26, kOut, {}, nullptr},
        {"sas_fw_upgrade_tool", Planted::kLinkOut, 26, kOut, {}, nullptr},
        {"grub_cksum.vela", Planted::kDanglingLink, 19, "which leads nowhere", {}, nullptr},
        // FIFOs, which a copy that followed the name would wait on for ever.
        {"VERSION", Planted::kFifo, 7, "a FIFO", {}, nullptr},
        {"uboot_do_upd.sh", Planted::kFifo, 19, "a FIFO", {}, nullptr},
        {"rd.gz", Planted::kFifo, 19, "a FIFO", {}, nullptr},
        {"checksum.vela", Planted::kFifo, 19, "a FIFO", {}, nullptr},
        {"GRUB_VER", Planted::kFifo, 21, "a FIFO", {}, nullptr},
        {"hda1.tgz", Planted::kFifo, 26, "a FIFO", {"-x"}, nullptr},
        {"packages", Planted::kFifo, 26, "a FIFO", {}, nullptr},
        // Directories, sockets and devices.
        {"zImage", Planted::kDirectory, 19, "a directory", {}, nullptr},
        {"bios.ROM", Planted::kDirectory, 21, "a directory", {}, nullptr},
        {"indexdb.txz", Planted::kDirectory, 26, "a directory", {}, nullptr},
        {"startup.nsh", Planted::kSocket, 21, "a socket", {}, nullptr},
        {"vender", Planted::kDevice, 19, "a character device", {}, nullptr},
    };
    for (const Case &c : cases) {
        const std::string mode = (c.options.empty() ? "" : " with " + c.options.front()) +
                                 (c.marker == nullptr ? "" : std::string(" and ") + c.marker);
        SCOPED_TRACE(std::string(c.name) + ": " + c.what + mode);
        testing_support::ClearSyslog();
        FreshUpdate();
        if (c.marker != nullptr) {
            WriteFile(std::string(kUpdateDir) + "/" + c.marker, "");
        }
        Plant(c.name, c.planted);
        const std::string fifo =
            c.planted == Planted::kFifo ? std::string(kUpdateDir) + "/" + c.name : "";
        const auto boot = PartitionTree("/dev/velaboot2");
        const auto factory = PartitionTree("/dev/velaboot1");
        const auto volume = Tree(kVolume);
        const std::string progress = "A:-" + std::to_string(c.status);

        // --check: the same refusal, nothing written.
        bool hung = false;
        std::vector<std::string> options = c.options;
        options.push_back("--check");
        const RunResult check = RunBounded(options, false, &hung, fifo);
        EXPECT_FALSE(hung);
        EXPECT_EQ(check.exitStatus, c.status) << check.output;
        EXPECT_NE(check.output.find("update directory  failed  " + std::string(c.name) +
                                    " of the update is "),
                  std::string::npos)
            << check.output;
        EXPECT_NE(check.output.find(c.what), std::string::npos) << check.output;
        EXPECT_FALSE(PathExists(kProgress));

        // The update.
        const RunResult run = RunBounded(c.options, true, &hung, fifo);
        EXPECT_FALSE(hung);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.progress, std::vector<std::string>{progress});
        ExpectUnchanged(boot, PartitionTree("/dev/velaboot2"), "the boot partition");
        ExpectUnchanged(factory, PartitionTree("/dev/velaboot1"), "the factory partition");
        ExpectUnchanged(volume, Tree(kVolume), "the volume");
        EXPECT_FALSE(PathExists(kProgramsStarted)) << ReadFile(kProgramsStarted);
        EXPECT_FALSE(testing_support::IsMountPoint("/tmp/bootmnt"));
        checks_test::SyncSyslog();
        EXPECT_TRUE(RefusalLogged(c.name, c.what));
        EXPECT_TRUE(
            Logged("Failed to accomplish the update! (errno = " + std::to_string(c.status) + ")"));
        unlink(kProgramsStarted);
    }
}

// -f reads the factory partition's files of its directory: a FIFO or a link out among them
// refuses it at once, with 21.
TEST_F(UpdateFilesRun, FactoryModeRefusesWhatIsNotARegularFileOfItsDirectory) {
    for (const Planted planted : {Planted::kFifo, Planted::kLinkOut}) {
        SCOPED_TRACE(planted == Planted::kFifo ? "FIFO" : "link out");
        FreshUpdate();
        Plant("GRUB_VER", planted);
        const auto factory = PartitionTree("/dev/velaboot1");
        bool hung = false;
        const std::vector<std::string> argv = {kUpdater, "-f", kUpdateDir};
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = RunUpdater(kUpdater, argv, "/", false, [&](pid_t updater) {
            if (!hung && std::chrono::steady_clock::now() - start > kRunBound) {
                hung = true;
                kill(-updater, SIGKILL);
            }
        });
        EXPECT_FALSE(hung);
        EXPECT_EQ(run.exitStatus, 21);
        ExpectUnchanged(factory, PartitionTree("/dev/velaboot1"), "the factory partition");
        checks_test::SyncSyslog();
        EXPECT_TRUE(RefusalLogged(
            "GRUB_VER", planted == Planted::kFifo ? "a FIFO" : "outside the update directory"));
    }
}

// A release may lay its files out in subdirectories and link to them: links that lead to regular
// files (and "packages" to a directory) inside the update directory work as the files would, on
// the boot partition, the factory partition and the volume, whether the root archive is
// decompressed there or moved; --check agrees.
TEST_F(UpdateFilesRun, LinksInsideTheUpdateDirectoryKeepWorking) {
    struct Case {
        const char *name;
        bool moved;                        // the volume lacks the room to decompress
        std::vector<std::string> options;  // -g refreshes the factory partition directly
    } const cases[] = {
        {"decompressed", false, {}},
        {"moved", true, {}},
        {"group update refreshing the factory partition", false, {"-g"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        FreshUpdate();
        const std::string dir = kUpdateDir;
        fs::create_directories(dir + "/boot");
        fs::create_directories(dir + "/payload/packages");
        WriteFile(dir + "/payload/packages/VelaPhotos.vpk", "package");
        WriteFile(dir + "/payload/indexdb.txz", "index database");
        WriteFile(dir + "/boot/grub.conf", "set timeout=0\n");
        for (const char *name : {"zImage", "rd.gz", "bios.ROM", "VelaBootLoader.efi"}) {
            fs::rename(dir + "/" + name, dir + "/boot/" + name);
        }
        fs::rename(dir + "/hda1.tgz", dir + "/payload/hda1.tgz");
        fs::create_symlink("boot/zImage", dir + "/zImage");
        fs::create_symlink(dir + "/boot/rd.gz", dir + "/rd.gz");  // absolute, still inside
        fs::create_symlink("boot/bios.ROM", dir + "/bios.ROM");
        fs::create_symlink("./boot/../boot/VelaBootLoader.efi", dir + "/VelaBootLoader.efi");
        fs::create_symlink("boot/grub.conf", dir + "/grub.conf");
        fs::create_symlink("payload/hda1.tgz", dir + "/hda1.tgz");
        fs::create_symlink("payload/indexdb.txz", dir + "/indexdb.txz");
        fs::create_symlink("payload/packages", dir + "/packages");
        if (c.moved) {
            SetVersionKey("velahdpackimgextractsize", "999999999");
        }
        const auto factoryBefore = PartitionTree("/dev/velaboot1");
        if (!c.options.empty()) {
            WriteFile(dir + "/.update_velaboot1", "");
            WithFactoryPartition(
                [] { fs::create_directories(std::string(kSeedMount) + "/EFI/boot"); });
        }
        const std::string archive = ReadFile(dir + "/payload/hda1.tgz");

        bool hung = false;
        std::vector<std::string> options = c.options;
        options.push_back("--check");
        const RunResult check = RunBounded(options, false, &hung);
        EXPECT_FALSE(hung);
        EXPECT_EQ(check.exitStatus, 0) << check.output;

        const RunResult run = RunBounded(c.options, true, &hung);
        EXPECT_FALSE(hung);
        EXPECT_EQ(run.exitStatus, 0);
        const auto boot = PartitionTree("/dev/velaboot2");
        EXPECT_EQ(Brief(boot, "zImage"), "file " + Digest(ReadFile(dir + "/boot/zImage")));
        EXPECT_EQ(Brief(boot, "rd.gz"), "file " + Digest(ReadFile(dir + "/boot/rd.gz")));
        if (!c.options.empty()) {
            EXPECT_EQ(FactoryPartitionFile("EFI/boot/grub.conf"), "set timeout=0\n");
            EXPECT_EQ(Digest(FactoryPartitionFile("zImage")),
                      Digest(ReadFile(dir + "/boot/zImage")));
            // The factory partition as it was: what the refresh added goes again.
            WithFactoryPartition([&] {
                for (const char *name : {"zImage", "rd.gz", "EFI/boot/grub.conf", "EFI"}) {
                    if (factoryBefore.count(name) == 0) {
                        testing_support::RemoveTree(std::string(kSeedMount) + "/" + name);
                    }
                }
            });
        } else {
            const auto volume = Tree(kVolume);
            const std::string placed = c.moved ? "VelaUpgrade.tar.gz" : "VelaUpgrade.tar";
            EXPECT_EQ(Brief(volume, placed).rfind("file ", 0), 0u) << Brief(volume, placed);
            if (c.moved) {
                EXPECT_EQ(Brief(volume, placed), "file " + Digest(archive));
            }
            EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
            EXPECT_EQ(Brief(volume, "VelaUpgradeIndexdb.txz"), "file " + Digest("index database"));
            EXPECT_EQ(Brief(volume, "VelaUpgradePackages"), "directory");
            EXPECT_EQ(Brief(volume, "VelaUpgradePackages/VelaPhotos.vpk"),
                      "file " + Digest("package"));
            for (const auto &entry : fs::directory_iterator(kVolume)) {
                testing_support::RemoveTree(entry.path());
            }
        }
        // The update's own programs ran as always.
        EXPECT_EQ(ReadFile(kProgramsStarted), dir + "/updater_manutil " + dir + " " + kVolume +
                                                  "\n" + dir + "/uboot_do_upd.sh " +
                                                  (c.options.empty() ? "" : "-g") + "\n");
        unlink(kProgramsStarted);
        SeedBootPartition();
    }
}

}  // namespace
