// The real updater program run as the appliance runs it, from inside an unpacked update: its
// command line, its exit statuses, the progress it reports, what it leaves on the boot partition
// and the target volume, and the rollback of a failed update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/boot/boot_checksum.h"
#include "updater/boot/boot_test_util.h"
#include "updater/checks/checks_test_util.h"
#include "updater/program_stand_in.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = VELA_SOURCE_DIR;
const std::string kBinaryDir = VELA_BINARY_DIR;
const std::string kMakeUpdateDir = kSourceDir + "/tools/make-update-dir";
const std::string kVelacksum = kBinaryDir + "/tools/velacksum";
const std::string kUpdater = kBinaryDir + "/updater";

constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kUpdateLog[] = "/var/log/velaupdate.log";
constexpr char kVolume[] = "/volume1";
constexpr char kPristineUpdate[] = "/tmp/pristine-update";
constexpr char kOldRelease[] = "/tmp/old-release";
constexpr char kUpdateDir[] = "/tmp/update";
constexpr char kSeedMount[] = "/tmp/seed-mount";

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

// What one run of the program did.
struct RunResult {
    int exitStatus = -1;                // -1 when it did not exit normally
    std::vector<std::string> progress;  // every progress line written, in order ("P:40")
    std::string output;                 // standard output
};

// Runs `argv` (argv[0] as given, the program from `program`) in `cwd`, with the sleep shim, and
// records every progress line through a FIFO at the progress file's path. `whileRunning`, when
// given, is called with the program's process id about every 100 ms until it ends.
RunResult RunUpdater(const std::string &program, const std::vector<std::string> &argv,
                     const std::string &cwd = "/", bool captureProgress = true,
                     const std::function<void(pid_t)> &whileRunning = {}) {
    RunResult result;
    unlink(kProgress);
    int fifo = -1;
    if (captureProgress) {
        EXPECT_EQ(mkfifo(kProgress, 0644), 0);
        fifo = open(kProgress, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        setenv("LD_PRELOAD", getenv("APPLIANCE_SLEEP_SHIM"), 1);
        std::vector<char *> args;
        for (const std::string &arg : argv) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    close(out[1]);
    std::string captured;
    bool outputOpen = true;
    for (;;) {
        struct pollfd fds[2] = {{out[0], POLLIN, 0}, {fifo, POLLIN, 0}};
        poll(fds, fifo >= 0 ? 2 : 1, 100);
        if (whileRunning) {
            whileRunning(child);
        }
        char buffer[4096];
        if (fifo >= 0) {
            ssize_t n = 0;
            while ((n = read(fifo, buffer, sizeof(buffer))) > 0) {
                captured.append(buffer, static_cast<size_t>(n));
            }
        }
        if (outputOpen && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
            } else {
                outputOpen = false;
            }
        }
        int status = 0;
        if (!outputOpen && waitpid(child, &status, WNOHANG) == child) {
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
    }
    if (fifo >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fifo, buffer, sizeof(buffer))) > 0) {
            captured.append(buffer, static_cast<size_t>(n));
        }
        close(fifo);
        unlink(kProgress);
    }
    close(out[0]);
    // Each line is "<letter>:<value>:" and six blanks.
    for (size_t at = 0; (at = captured.find(":      ", at)) != std::string::npos; at += 7) {
        const size_t colon = captured.rfind(':', at - 1);
        if (colon != std::string::npos && colon >= 1) {
            result.progress.push_back(captured.substr(colon - 1, at - colon + 1));
        }
    }
    return result;
}

// A short fingerprint of a file's bytes, for readable comparisons.
std::string Digest(const std::string &bytes) {
    return std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
}

// The files of the boot partition with digests of their bytes (lost+found left out).
std::map<std::string, std::string> BootPartitionFiles() {
    std::map<std::string, std::string> files;
    fs::create_directories(kSeedMount);
    if (RunShell(std::string("mount /dev/velaboot2 ") + kSeedMount) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return files;
    }
    for (const auto &entry : fs::directory_iterator(kSeedMount)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename()] = Digest(ReadFile(entry.path()));
        }
    }
    RunShell(std::string("umount ") + kSeedMount);
    return files;
}

// The boot partition after a rollback: the install copies the update's "vender" under that name,
// and the restore, which acts on the row's name "vendor", leaves it there.
std::map<std::string, std::string> RolledBackFiles() {
    std::map<std::string, std::string> files = BootPartitionFiles();
    files.erase("vender");
    return files;
}

// The captured messages of the updater itself ("updater:<line> <text>"), texts only.
std::vector<std::string> UpdaterMessages() {
    std::vector<std::string> texts;
    for (const auto &line : testing_support::SyslogLines()) {
        const std::string &text = line.text;
        if (text.rfind("updater:", 0) != 0) {
            continue;
        }
        const size_t digits = text.find_first_not_of("0123456789", 8);
        if (digits != std::string::npos && digits > 8 && text[digits] == ' ') {
            texts.push_back(text.substr(digits + 1));
        }
    }
    return texts;
}

bool Logged(const std::string &text) {
    for (const std::string &message : UpdaterMessages()) {
        if (message == text) {
            return true;
        }
    }
    return false;
}

int CountLogged(const std::string &text) {
    int count = 0;
    for (const std::string &message : UpdaterMessages()) {
        count += message == text ? 1 : 0;
    }
    return count;
}

class UpdaterRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(RunShell(Q(kMakeUpdateDir) + " --checksum-tool " + Q(kVelacksum) + " --updater " +
                           Q(kUpdater) + " --root-mb 2 " + kPristineUpdate + " >/dev/null"),
                  0);
        ASSERT_EQ(RunShell(Q(kMakeUpdateDir) + " --checksum-tool " + Q(kVelacksum) +
                           " --build 25556 --no-archive " + kOldRelease + " >/dev/null"),
                  0);
    }
    static void TearDownTestSuite() {
        testing_support::RemoveTree(kPristineUpdate);
        testing_support::RemoveTree(kOldRelease);
    }

    void SetUp() override {
        testing_support::ClearSyslog();
        unlink(kProgress);
        unlink("/run/appliance/sleeps");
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

    // The boot partition as the running release left it: its files and their checksum file.
    static void SeedBootPartition() {
        fs::create_directories(kSeedMount);
        ASSERT_EQ(RunShell(std::string("mount /dev/velaboot2 ") + kSeedMount), 0);
        RunShell(std::string("rm -rf ") + kSeedMount + "/*");
        const std::string old = kOldRelease;
        EXPECT_EQ(RunShell("cp " + old + "/zImage " + old + "/rd.gz " + old + "/grub_cksum.vela " +
                           kSeedMount + "/ && cp " + old + "/vender " + kSeedMount + "/vendor"),
                  0);
        EXPECT_EQ(RunShell(Q(kVelacksum) + " write " + kSeedMount + " >/dev/null"), 0);
        RunShell(std::string("umount ") + kSeedMount);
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
    std::vector<std::string> kept;
    bool placing = false;
    for (const std::string &point : points) {
        if (point == "C:70") {
            placing = false;
        }
        if (!placing) {
            kept.push_back(point);
        }
        if (point == "C:0") {
            placing = true;
        }
    }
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
        std::vector<std::string> argv = {"updater"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult run = RunUpdater(kUpdater, argv);
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.progress, std::vector<std::string>{"A:-21"});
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
        "#!/bin/sh\n"
        "case \"$3\" in zImage|*/zImage)\n"
        "  n=$(cat /run/appliance/zimage-sums 2>/dev/null || echo 0)\n"
        "  echo $((n + 1)) > /run/appliance/zimage-sums\n"
        "  if [ \"$n\" -lt 4 ]; then echo \"1 $(stat -c %s \"$3\") $3\"; exit 0; fi ;;\n"
        "esac\n"
        "exec /usr/lib/appliance/cksum-posix \"$3\"\n");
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
                                           "#!/bin/sh\n"
                                           "case \"$3\" in /tmp/bootmnt/*)\n"
                                           "  echo $$ > /run/appliance/in-step.new && mv "
                                           "/run/appliance/in-step.new /run/appliance/in-step\n"
                                           "  exec cat /tmp/verify-hold\n"
                                           "esac\n"
                                           "exec /usr/lib/appliance/cksum-posix \"$3\"\n");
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
    WriteFile(kVelaInstallFlagPath, "0");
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
