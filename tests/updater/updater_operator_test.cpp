// What the person at the console gets from the real programs: the updater's messages and closing
// line on a terminal (and nothing new without one), --help and --version, the --check dry run as
// text and as JSON (which writes no state file and changes no disk), and the status reader
// updater-status on the files of real and of written updates, on updates killed while it follows
// them, and after their repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "support/update_runner.h"
#include "updater/boot/boot_test_util.h"
#include "updater/mounts/boot_lock.h"
#include "updater/run/run_journal.h"
#include "updater/run_lock.h"
#include "updater/status/check_report.h"
#include "updater/status/update_outcome.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::WriteFile;

using namespace testing_support::program_paths;

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = VELA_BINARY_DIR;
const std::string kStatusReader = kBinaryDir + "/tools/updater-status";

constexpr char kMessage[] = "/tmp/update.message";
constexpr char kStep[] = "/tmp/update.step";
constexpr char kBootView[] = "/tmp/boot-view";
constexpr char kJournalDir[] = "/var/lib/vela-updater";
constexpr char kJournal[] = "/var/lib/vela-updater/journal";
// Devices that a test may put out of the way, under their name with ".hidden" (TearDown puts them
// back).
const char *const kHideableDevices[] = {"/dev/md0", "/dev/velaboot2"};

void HideDevice(const std::string &device) {
    EXPECT_EQ(rename(device.c_str(), (device + ".hidden").c_str()), 0) << device;
}
const std::string kProgram = std::string(kUpdateDir) + "/updater";

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

struct Outcome {
    int exitStatus = -1;  // -1 when the program did not exit normally
    std::string out;      // standard output (with a terminal: everything the terminal showed)
    std::string err;      // standard error (empty with a terminal)
};

// Runs `argv` from "/" with standard output and error on pipes, or with all three on a new
// pseudo-terminal when `terminal` is set, until its output has ended.
Outcome RunProgram(const std::vector<std::string> &argv, bool terminal = false,
                   bool sleepShim = true) {
    testing_support::UpdaterRunOptions options;
    options.recordProgress = false;
    options.terminal = terminal;
    options.captureError = !terminal;
    options.sleepShim = sleepShim;
    options.untilOutputEnds = true;
    const testing_support::UpdaterRunResult run = testing_support::RunUpdaterProgram(argv, options);
    return {run.exitStatus, run.output, run.error};
}

// The child's side of a program started beside the test: `argv` where the test runs, without the
// sleep shim.
[[noreturn]] void ExecBeside(const std::vector<std::string> &argv) {
    testing_support::UpdaterRunOptions options;
    options.cwd.clear();
    options.sleepShim = false;
    testing_support::ExecProgram(argv, options);
}

int Reap(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Text as a terminal shows it, without the carriage returns of its line ends.
std::string WithoutReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every captured system-log text of the programs run, in order (the test's own markers left out).
std::vector<std::string> LoggedMessages() {
    testing_support::SyncSyslog();
    std::vector<std::string> texts;
    for (const auto &line : testing_support::SyslogLines()) {
        if (line.text.rfind("sync-marker-", 0) != 0) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

// The files of a file system mounted read-only from `device` (or of a directory), with digests.
std::map<std::string, std::string> Files(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            const std::string bytes = ReadFile(entry.path());
            files[entry.path().lexically_relative(dir)] =
                std::to_string(bytes.size()) + "/" +
                std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return files;
}

std::map<std::string, std::string> BootPartitionFiles() {
    fs::create_directories(kBootView);
    if (RunShell(std::string("mount -o ro /dev/velaboot2 ") + kBootView) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return {};
    }
    auto files = Files(kBootView);
    files.erase("lost+found");
    testing_support::UnmountAll(kBootView);
    return files;
}

// The state files an update writes.
const char *const kStateFiles[] = {kProgress, kMessage, kUpdateLog, kStep};

void RemoveStateFiles() {
    for (const char *file : kStateFiles) {
        unlink(file);
    }
}

void ExpectNoStateFile() {
    for (const char *file : kStateFiles) {
        EXPECT_FALSE(PathExists(file)) << file << " was written";
    }
}

// A JSON document parsed with json-c; null (and a failure) when the text is not one.
vela::UniqueJson ParseJson(const std::string &text) {
    vela::UniqueJson parsed(json_tokener_parse(text.c_str()));
    EXPECT_TRUE(parsed) << "not JSON: " << text;
    return parsed;
}

std::string JsonString(json_object *object, const char *key) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, key, &member)) {
        ADD_FAILURE() << "no member " << key;
        return {};
    }
    return json_object_get_string(member);
}

int JsonInt(json_object *object, const char *key) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, key, &member)) {
        ADD_FAILURE() << "no member " << key;
        return -1;
    }
    return json_object_get_int(member);
}

bool JsonBool(json_object *object, const char *key) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, key, &member)) {
        ADD_FAILURE() << "no member " << key;
        return false;
    }
    return json_object_get_boolean(member) != 0;
}

// A whole journal of an update in flight at `phase`, as the updater leaves it.
void WriteJournal(updater::JournalPhase phase) {
    updater::JournalRecord record;
    record.phase = phase;
    record.targetVolume = kVolume;
    record.hasBackup = true;
    record.backupRows = "zImage rd.gz";
    record.backupFiles = "zImage rd.gz";
    record.backupRelease = "6.2-25556";
    record.updateRelease = "6.2-25600";
    record.updateDir = kUpdateDir;
    record.started = "2026/12/13 10:42:07";
    fs::create_directories(kJournalDir);
    chmod(kJournalDir, 0700);
    WriteFile(kJournal, updater::FormatJournal(record));
    chmod(kJournal, 0600);
}

class Operator : public testing_support::ProgramSuite {
  protected:
    void SetUp() override {
        ASSERT_TRUE(volume_->mounted());
        ASSERT_TRUE(systemPartition_.ok());
        testing_support::ClearSyslog();
        RemoveStateFiles();
        testing_support::RemoveTree(kJournalDir);
        WriteFile("/initrd", "");
        SeedBootPartition();
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        startCount_ = boot_test::InstallCount();
    }
    void TearDown() override {
        for (const std::string device : kHideableDevices) {
            if (PathExists(device + ".hidden")) {
                rename((device + ".hidden").c_str(), device.c_str());
            }
        }
        testing_support::UnmountAll("/tmpRoot");
        testing_support::UnmountAll("/tmp/bootmnt");
        // A killed run leaves the installation count raised: lowered here as a restart would.
        while (boot_test::InstallCount() > startCount_) {
            WriteFile(vela::platform::kInstallFlag, "0");
        }
        testing_support::RemoveTree(kUpdateDir);
        testing_support::RemoveTree(kJournalDir);
        RemoveStateFiles();
        unlink("/initrd");
    }

    static void SetVersionKey(const std::string &key, const std::string &value) {
        ASSERT_EQ(RunShell("sed -i 's/^" + key + "=.*/" + key + "=\"" + value + "\"/' " +
                           kUpdateDir + "/VERSION"),
                  0);
    }

    // The boot partition without its file `name`.
    static void RemoveFromBootPartition(const std::string &name) {
        fs::create_directories(kBootView);
        ASSERT_EQ(RunShell(std::string("mount /dev/velaboot2 ") + kBootView), 0);
        EXPECT_EQ(unlink((std::string(kBootView) + "/" + name).c_str()), 0);
        testing_support::UnmountAll(kBootView);
    }

    // The kernel's checksum line no longer matches it.
    static void BreakKernelLine() {
        ASSERT_EQ(RunShell(std::string("sed -i 's/^[0-9]* \\([0-9]* zImage \\)/1 \\1/' ") +
                           kUpdateDir + "/checksum.vela"),
                  0);
    }

    long startCount_ = 0;
    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 64 * 1024);
    testing_support::ScopedBlockDevice systemPartition_{"/dev/md0", 64 << 20, "ext2"};
};

// ---- Messages and the closing line on a terminal ---------------------------------------------

TEST_F(Operator, OnATerminalMessagesAndOneClosingLineTellWhatHappened) {
    struct Case {
        const char *name;
        void (*prepare)();
        int exitStatus;
        std::string closing;
    } const cases[] = {
        {"not newer", [] { SetVersionKey("buildnumber", "25556"); }, 10,
         "updater: failed (10): the update's build number is not newer than the system's. "
         "Failed step: checking the update. Nothing was changed."},
        {"kernel line wrong", BreakKernelLine, 21,
         std::string("updater: failed (21): ") + updater::ExitStatusMeaning(21) +
             ". Failed step: verifying the boot files, attempt 5 of 5 (zImage does not match its "
             "line in checksum.vela). Put back: the boot files were restored."},
        {"good update", [] {}, 0,
         "updater: done (0): the update is installed; the new root file system is installed at "
         "the next boot"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare();
        const Outcome run = RunProgram({kProgram}, true);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        const std::vector<std::string> lines = Lines(WithoutReturns(run.out));
        ASSERT_FALSE(lines.empty());
        // Every message the system log got, the terminal got too, in the same order.
        std::vector<std::string> logged = LoggedMessages();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.front().find("updater:"), 0u);
        EXPECT_NE(logged.front().find("Start of the updater..."), std::string::npos);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), logged);
        EXPECT_EQ(lines.back(), c.closing);
        TearDown();
    }
}

TEST_F(Operator, WithoutATerminalStandardErrorStaysEmptyAndTheSyslogIsTheSame) {
    SetVersionKey("buildnumber", "25556");
    const Outcome onTerminal = RunProgram({kProgram}, true);
    const std::vector<std::string> terminalSyslog = LoggedMessages();
    const std::string terminalProgress = ReadFile(kProgress);
    RemoveStateFiles();
    testing_support::ClearSyslog();

    const Outcome piped = RunProgram({kProgram});
    EXPECT_EQ(piped.exitStatus, 10);
    EXPECT_EQ(onTerminal.exitStatus, 10);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(LoggedMessages(), terminalSyslog);
    EXPECT_EQ(ReadFile(kProgress), terminalProgress);
    EXPECT_EQ(ReadFile(kProgress), "A:-10:      ");
}

// ---- --help and --version ----------------------------------------------------------------------

TEST_F(Operator, HelpAndVersionAnswerBeforeAnythingAndWriteNothing) {
    Outcome run = RunProgram({kUpdater, "--help"});
    EXPECT_EQ(run.exitStatus, 0);
    for (const char *option :
         {"--check", "--json", "--version", " -v VOLUME", " -r VOLUME", " -g", " -x", " -s", " -i",
          " -l CODE", " -d DIR", " -a ROOT", " -p", " -k pre|post", " -b DIR", " -f DIR", " -h "}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    for (const updater::ExitStatusText &text : updater::kExitStatusTexts) {
        EXPECT_NE(run.out.find(text.meaning), std::string::npos) << text.status;
    }
    EXPECT_EQ(run.err, "");
    // Also after other options: recognised before they are looked at.
    run = RunProgram({kUpdater, "-z", "--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::string("updater ") + VELA_PACKAGE_VERSION + "\n");
    ExpectNoStateFile();
    EXPECT_TRUE(LoggedMessages().empty());
}

// Every status of the manual page's EXIT STATUS list has its meaning in the one table that the
// closing line, --help and the status reader use, and the table has no status the page lacks.
TEST(OperatorTexts, TheStatusTableHasEveryStatusOfTheManualPage) {
    const std::string page = ReadFile(std::string(VELA_SOURCE_DIR) + "/man/updater.8");
    const size_t start = page.find(".SH EXIT STATUS\n");
    ASSERT_NE(start, std::string::npos);
    const size_t end = page.find("\n.SH ", start + 1);
    // Each entry is ".TP" and then a line of bold numbers: ".B 7", or ".BR 8 \", \" 9".
    std::vector<int> documented;
    const std::string entry = ".TP\n.B";
    for (size_t at = page.find(entry, start); at < end; at = page.find(entry, at + 1)) {
        const size_t lineStart = at + 4;
        const std::string line = page.substr(lineStart, page.find('\n', lineStart) - lineStart);
        for (size_t digit = line.find_first_of("0123456789"); digit != std::string::npos;
             digit =
                 line.find_first_of("0123456789", line.find_first_not_of("0123456789", digit))) {
            documented.push_back(std::stoi(line.substr(digit)));
        }
    }
    std::vector<int> tabled;
    for (const updater::ExitStatusText &text : updater::kExitStatusTexts) {
        tabled.push_back(text.status);
    }
    std::sort(documented.begin(), documented.end());
    std::sort(tabled.begin(), tabled.end());
    EXPECT_EQ(documented, tabled);
}

// ---- --check
// -------------------------------------------------------------------------------------

TEST_F(Operator, CheckOfAGoodUpdateFindsEverythingOkAndChangesNothing) {
    const auto bootBefore = BootPartitionFiles();
    const auto volumeBefore = Files(kVolume);
    // On a terminal: the report and nothing else; the diagnostics went to the system log.
    const Outcome run = RunProgram({kProgram, "--check"}, true);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const std::vector<std::string> lines = Lines(WithoutReturns(run.out));
    ASSERT_EQ(lines.size(), std::size(updater::kCheckNames) + 1) << run.out;
    std::map<std::string, std::string> details;
    for (size_t i = 0; i < std::size(updater::kCheckNames); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string name = updater::kCheckNames[i];
        EXPECT_EQ(lines[i].rfind(name, 0), 0u);
        // Without a trusted key the signature is not checked.
        const bool notRunHere =
            name == "signature" || name == "data volume" || name == "system on disk";
        EXPECT_NE(lines[i].find(notRunHere ? " skipped " : " ok "), std::string::npos);
        details[name] = lines[i].substr(lines[i].find_first_not_of(' ', 26));
    }
    EXPECT_EQ(details["signature"],
              "not checked: no trusted key is installed in /etc/vela-updater/keys.d");
    EXPECT_EQ(details["system partition"].rfind("65536 KiB on /dev/md0, ", 0), 0u);
    EXPECT_TRUE(details["system partition"].ends_with(" KiB to extract plus 10240 KiB head room)"));
    EXPECT_EQ(details["boot partition"], "/dev/velaboot2 opened read-only to look at its files");
    EXPECT_EQ(details["boot backup"],
              "zImage rd.gz vendor grub_cksum.vela checksum.vela to copy to /volume1/velab@ckup");
    EXPECT_EQ(details["checksums"], "zImage rd.gz vender grub_cksum.vela match their lines");
    EXPECT_NE(details["target volume"].find("decompressed to VelaUpgrade.tar"), std::string::npos);
    EXPECT_EQ(lines.back(), "the update would proceed (0)");
    EXPECT_FALSE(LoggedMessages().empty());
    ExpectNoStateFile();
    EXPECT_EQ(BootPartitionFiles(), bootBefore);
    EXPECT_EQ(Files(kVolume), volumeBefore);
    EXPECT_FALSE(testing_support::IsMountPoint("/tmp/bootmnt"));
    EXPECT_EQ(RunShell("grep -q velaboot /proc/mounts"), 1) << "a mount of a boot partition left";
    EXPECT_EQ(RunShell("ls -d /tmp/updater-* 2>/dev/null"), 2) << "a scratch directory left";
}

TEST_F(Operator, CheckDoesNotWaitForAnUpdateThatHoldsTheBootLock) {
    int semaphore = -1;
    ASSERT_EQ(VELABootSemGet(&semaphore), 1);
    sembuf take{0, -1, SEM_UNDO};
    ASSERT_EQ(semop(semaphore, &take, 1), 0);
    const Outcome run = RunProgram({kProgram, "--check"});
    sembuf give{0, 1, SEM_UNDO};
    ASSERT_EQ(semop(semaphore, &give, 1), 0);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_NE(run.out.find("\nboot partition    skipped /dev/velaboot2 is in use (another process "
                           "holds the boot lock): not looked at\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nboot backup       skipped the boot partition was not looked at\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nchecksums         ok "), std::string::npos);
}

TEST_F(Operator, CheckEndsWithTheStatusTheUpdateWouldGiveAndWritesNothing) {
    struct Case {
        const char *name;
        void (*prepare)();
        int exitStatus;
        const char *failedCheck;
        const char *detail;
    } const cases[] = {
        {"not newer", [] { SetVersionKey("buildnumber", "25556"); }, 10, "upgrade path",
         "not newer"},
        {"kernel line wrong", BreakKernelLine, 21, "checksums",
         "zImage does not match its line in checksum.vela (0x3800)"},
        {"no RAM disk", [] { unlink((std::string(kUpdateDir) + "/rd.gz").c_str()); }, 19,
         "boot files", "missing: rd.gz"},
        {"other model", [] { SetVersionKey("unique", "vela_x86_64_vs640"); }, 12, "model",
         "the update is for vela_x86_64_vs640"},
        // The real update leaves the reason in the message file: the dry run shows it instead.
        {"system partition too small", [] { SetVersionKey("extractsize", "999999999"); }, 16,
         "system partition", "reason for the user: System volume is insufficient"},
        {"system partition too small, measured", [] { SetVersionKey("extractsize", "60000"); }, 16,
         "system partition",
         "65536 KiB on /dev/md0, but 70240 KiB needed (60000 KiB to extract plus 10240 KiB head "
         "room)"},
        // The user would be given the same reason; the report names the real cause.
        {"no system partition device", [] { HideDevice("/dev/md0"); }, 16, "system partition",
         "cannot open /dev/md0: No such file or directory"},
        {"no boot partition device", [] { HideDevice("/dev/velaboot2"); }, 21, "boot partition",
         "/dev/velaboot2 cannot be opened read-only: No such file or directory"},
        // The run cannot back up the kernel it is about to replace.
        {"no kernel on the boot partition", [] { RemoveFromBootPartition("zImage"); }, 15,
         "boot backup", "missing on the boot partition: zImage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare();
        const bool bootSeen = PathExists("/dev/velaboot2");
        const auto bootBefore = bootSeen ? BootPartitionFiles() : decltype(BootPartitionFiles())();
        const Outcome run = RunProgram({kProgram, "--check"});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out;
        bool failedLine = false;
        for (const std::string &line : Lines(run.out)) {
            failedLine = failedLine || (line.rfind(c.failedCheck, 0) == 0 &&
                                        line.find(" failed ") != std::string::npos);
        }
        EXPECT_TRUE(failedLine) << run.out;
        EXPECT_NE(run.out.find(c.detail), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("the update would fail (" + std::to_string(c.exitStatus) +
                               "): " + updater::ExitStatusMeaning(c.exitStatus)),
                  std::string::npos);
        ExpectNoStateFile();
        if (bootSeen) {
            EXPECT_EQ(BootPartitionFiles(), bootBefore);
        }
        // The update itself then ends with the status the check said.
        EXPECT_EQ(RunProgram({kProgram}).exitStatus, c.exitStatus);
        TearDown();
    }
}

TEST_F(Operator, CheckAsJsonIsADocumentAProgramCanRead) {
    Outcome run = RunProgram({kProgram, "--check", "--json", "-x"});
    EXPECT_EQ(run.exitStatus, 0);
    vela::UniqueJson report = ParseJson(run.out);
    ASSERT_TRUE(report);
    EXPECT_EQ(JsonInt(report.get(), "status"), 0);
    EXPECT_EQ(JsonString(report.get(), "proceed"), "true");
    EXPECT_EQ(JsonString(report.get(), "update_directory"), kUpdateDir);
    json_object *checks = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(report.get(), "checks", &checks));
    ASSERT_EQ(json_object_array_length(checks), std::size(updater::kCheckNames));
    json_object *target = json_object_array_get_idx(checks, std::size(updater::kCheckNames) - 1);
    EXPECT_EQ(JsonString(target, "name"), "target volume");
    EXPECT_EQ(JsonString(target, "result"), "ok");
    EXPECT_EQ(JsonString(target, "detail").rfind("-x: decompressed without the free-space test", 0),
              0u);

    SetVersionKey("buildnumber", "25556");
    run = RunProgram({kProgram, "--json", "--check"});
    EXPECT_EQ(run.exitStatus, 10);
    report = ParseJson(run.out);
    ASSERT_TRUE(report);
    EXPECT_EQ(JsonInt(report.get(), "status"), 10);
    EXPECT_EQ(JsonString(report.get(), "proceed"), "false");
    EXPECT_EQ(JsonString(report.get(), "meaning"), updater::ExitStatusMeaning(10));
    ASSERT_TRUE(json_object_object_get_ex(report.get(), "checks", &checks));
    json_object *path = json_object_array_get_idx(checks, 5);
    EXPECT_EQ(JsonString(path, "name"), "upgrade path");
    EXPECT_EQ(JsonString(path, "result"), "failed");
    EXPECT_EQ(JsonString(json_object_array_get_idx(checks, 6), "result"), "skipped");
    ExpectNoStateFile();
}

TEST_F(Operator, CheckRefusesTheOtherModesAndJsonAloneWithoutWritingAnything) {
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{kUpdater, "--check", "-k", "pre"},
          std::vector<std::string>{kUpdater, "--check", "-b", kUpdateDir},
          std::vector<std::string>{kUpdater, "--check", "-z"},
          std::vector<std::string>{kProgram, "--json"}}) {
        SCOPED_TRACE(argv.back());
        const Outcome run = RunProgram(argv);
        EXPECT_EQ(run.exitStatus, 255);
        ExpectNoStateFile();
    }
}

// ---- The status reader -----------------------------------------------------------------------

TEST_F(Operator, StatusReaderTellsTheOutcomeOfRealUpdates) {
    ASSERT_EQ(RunProgram({kProgram}).exitStatus, 0);
    Outcome status = RunProgram({kStatusReader, "--json"});
    EXPECT_EQ(status.exitStatus, 0);
    vela::UniqueJson state = ParseJson(status.out);
    ASSERT_TRUE(state);
    EXPECT_EQ(JsonString(state.get(), "state"), "completed");
    EXPECT_EQ(JsonString(state.get(), "stage"), "R");
    EXPECT_EQ(JsonInt(state.get(), "status"), 0);
    status = RunProgram({kStatusReader});
    EXPECT_NE(status.out.find("\nstage:    completed (R)\nprogress: 100%\n"), std::string::npos)
        << status.out;

    SetUp();
    BreakKernelLine();
    ASSERT_EQ(RunProgram({kProgram}).exitStatus, 21);
    status = RunProgram({kStatusReader});
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_NE(status.out.find(std::string("state:    failed (21): ") +
                              updater::ExitStatusMeaning(21) + "\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("stage:    boot media (P)\n"), std::string::npos);
    EXPECT_NE(status.out.find("failed step: verifying the boot files, attempt 5 of 5\n"),
              std::string::npos);
    EXPECT_NE(status.out.find("Failed to accomplish the update! (errno = 21)"), std::string::npos);
    state = ParseJson(RunProgram({kStatusReader, "--json"}).out);
    ASSERT_TRUE(state);
    EXPECT_EQ(JsonString(state.get(), "state"), "failed");
    EXPECT_EQ(JsonInt(state.get(), "status"), 21);
    EXPECT_EQ(JsonInt(state.get(), "progress"), -21);
    EXPECT_EQ(JsonString(state.get(), "step"), "boot-verify");
    EXPECT_EQ(JsonInt(state.get(), "attempt"), 5);
    EXPECT_EQ(JsonInt(state.get(), "attempts"), 5);
}

// A failure of the set-up with status 21 and a rejected command line leave the same progress line
// ("A:-21"): the reader tells them apart by the step file, not by the update log's last line, which
// any later start of the updater (here -h) replaces.
TEST_F(Operator, StatusReaderTellsAFailedSetUpFromARejectedCommandLineByTheStepFile) {
    {
        // Held open exclusively elsewhere: the boot partition cannot be mounted.
        vela::UniqueFd exclusive(open("/dev/velaboot2", O_RDONLY | O_EXCL | O_CLOEXEC));
        ASSERT_TRUE(exclusive);
        ASSERT_EQ(RunProgram({kProgram}).exitStatus, 21);
    }
    ASSERT_EQ(ReadFile(kProgress).substr(0, 6), "A:-21:");
    ASSERT_EQ(RunProgram({kUpdater, "-h"}).exitStatus, 0);
    ASSERT_EQ(Lines(ReadFile(kUpdateLog)).back().find("Failed to accomplish"), std::string::npos);
    Outcome status = RunProgram({kStatusReader});
    EXPECT_EQ(
        status.out.rfind(
            std::string("state:    failed (21): ") + updater::ExitStatusMeaning(21) + "\n", 0),
        0u)
        << status.out;
    EXPECT_NE(status.out.find("failed step: preparing the boot partition\n"), std::string::npos)
        << status.out;

    ASSERT_EQ(RunProgram({kUpdater, "-z"}).exitStatus, 255);
    status = RunProgram({kStatusReader});
    EXPECT_EQ(
        status.out.rfind(
            std::string("state:    rejected (255): ") + updater::ExitStatusMeaning(255) + "\n", 0),
        0u)
        << status.out;
    EXPECT_EQ(status.out.find("failed step"), std::string::npos) << status.out;
}

TEST_F(Operator, StatusReaderReadsWrittenLines) {
    struct Case {
        const char *progress;  // null: no progress file
        const char *step;      // null: no step file
        const char *log;
        const char *state;
        int status;
        std::string headline;
        bool runLockHeld = false;  // a process holds the run lock, as a running update does
        bool journal = false;      // the journal keeps an update in flight
    } const cases[] = {
        {nullptr, nullptr, "", "idle", 0, "no update is running and none has reported"},
        {nullptr, "checks 0 0\n", "", "running", 0, "running: checking the update", true},
        {"P:60:      ", "boot-verify 3 5\n", "", "running", 0,
         "running: boot media (P), 60%, verifying the boot files, attempt 3 of 5", true},
        // A shorter line over a longer one leaves bytes behind: only the text up to the second
        // colon counts.
        {"C:7:      00:", "payload 0 0\n", "", "running", 0,
         "running: post-update (C), 7%, placing the new root archive", true},
        {"R:0:        ", "done 0 0\n", "", "completed", 0, "completed: the update is installed"},
        // Stage 'A' with -21: a rejected command line, or a failure of the set-up with status 21.
        // The step file tells them apart, whatever the update log's last line says.
        {"A:-21:      ", "command-line 0 0\n",
         "2026/12/13 10:00:01\tFailed to accomplish the update! (errno = 21)\n", "rejected", 255,
         "rejected (255): "},
        {"A:-21:      ", nullptr, "2026/12/13 10:00:00\tStart of the update...\n", "rejected", 255,
         "rejected (255): "},
        {"A:-21:      ", "done 0 0\n", "", "rejected", 255, "rejected (255): "},
        {"A:-21:      ", "boot-prepare 0 0\n", "2026/12/13 10:00:02\tStart of the update...\n",
         "failed", 21, "failed (21): "},
        {"C:-26:      ", "payload 0 0\n",
         "2026/12/13 10:00:01\tFailed to accomplish the update! (errno = 26)\n", "failed", 26,
         std::string("failed (26): ") + updater::ExitStatusMeaning(26)},
        // Shown running with no process holding the run lock: it stopped without finishing.
        {"P:40:      ", "boot-install 1 5\n", "", "interrupted", 0,
         "interrupted: the update stopped without finishing (killed, or the power was cut): "
         "updater --recover repairs it",
         false, true},
        {"P:40:      ", "boot-install 1 5\n", "", "stopped", 0,
         "stopped: the update stopped without finishing (killed, or the power was cut) and left "
         "nothing in flight"},
        // A restart empties /tmp; the journal is kept.
        {nullptr, nullptr, "", "interrupted", 0, "interrupted: the update stopped", false, true},
        // The run lock is held, the files tell of the last run: the new one has reported nothing.
        {"R:0:        ", "done 0 0\n", "", "running", 0, "running: process ", true},
        // While the update runs, its journal is no interruption.
        {"P:40:      ", "boot-install 1 5\n", "", "running", 0,
         "running: boot media (P), 40%, installing the boot files, attempt 1 of 5", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state + std::string(" ") + (c.progress != nullptr ? c.progress : "-"));
        RemoveStateFiles();
        // The step before the progress line, as the updater writes them: a step file newer than
        // an outcome is a new update's.
        if (c.step != nullptr) {
            WriteFile(kStep, c.step);
        }
        if (c.progress != nullptr) {
            WriteFile(kProgress, c.progress);
        }
        WriteFile(kUpdateLog, c.log);
        testing_support::RemoveTree(kJournalDir);
        if (c.journal) {
            WriteJournal(updater::JournalPhase::kBootFiles);
        }
        const updater::RunLock lock = c.runLockHeld ? updater::RunLock::Take() : updater::RunLock();
        ASSERT_EQ(static_cast<bool>(lock), c.runLockHeld);
        const Outcome text = RunProgram({kStatusReader});
        EXPECT_EQ(text.exitStatus, 0);
        EXPECT_EQ(text.out.rfind("state:    " + c.headline, 0), 0u) << text.out;
        if (std::string(c.state) == "completed") {
            EXPECT_NE(text.out.find("\nprogress: 100%\n"), std::string::npos) << text.out;
        }
        vela::UniqueJson state = ParseJson(RunProgram({kStatusReader, "--json"}).out);
        ASSERT_TRUE(state);
        EXPECT_EQ(JsonString(state.get(), "state"), c.state);
        EXPECT_EQ(JsonInt(state.get(), "status"), c.status);
        const bool leftInFlight = c.journal && !c.runLockHeld;
        EXPECT_EQ(JsonBool(state.get(), "interrupted"), leftInFlight);
        EXPECT_EQ(JsonString(state.get(), "action"), leftInFlight ? "updater --recover" : "");
        EXPECT_EQ(JsonString(state.get(), "run_lock"), c.runLockHeld ? "held" : "free");
        EXPECT_EQ(JsonInt(state.get(), "run_lock_holder"), c.runLockHeld ? getpid() : 0);
        EXPECT_EQ(JsonString(state.get(), "journal"), c.journal ? "open" : "none");
    }
    testing_support::RemoveTree(kJournalDir);
    // A new update's step after the last update's outcome: running, not the old outcome.
    RemoveStateFiles();
    WriteFile(kProgress, "R:0:        ");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteFile(kStep, "checks 0 0\n");
    const updater::RunLock lock = updater::RunLock::Take();
    ASSERT_TRUE(lock);
    EXPECT_EQ(RunProgram({kStatusReader}).out.rfind("state:    running: checking the update", 0),
              0u);
}

// What one run of the status reader showed, within a time limit.
struct ReaderRun {
    bool ended = false;  // it ended within the limit (else it was killed)
    int exitStatus = -1;
    std::string out;
    long long bytesRead = -1;  // what it read from files and pipes, in bytes
};

// Whether the update `update` took the run lock (false once it ended without, or after a minute).
bool WaitForTheRunLock(pid_t update) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (updater::RunLockHolder() != 1) {
        siginfo_t ended{};
        if (std::chrono::steady_clock::now() >= deadline ||
            (waitid(P_PID, static_cast<id_t>(update), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == update)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The status reader (or the copy `program` of it), started with `args` (as the user `user`, unless
// 0) and its standard output on a pipe, running beside the test until Finish().
class StartedReader {
  public:
    explicit StartedReader(const std::vector<std::string> &args = {}, uid_t user = 0,
                           const std::string &program = kStatusReader) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        child_ = fork();
        if (child_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (user != 0 &&
                (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)) {
                _exit(126);
            }
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            ExecBeside(argv);
        }
        close(out[1]);
        out_ = out[0];
    }
    StartedReader(const StartedReader &) = delete;
    StartedReader &operator=(const StartedReader &) = delete;
    ~StartedReader() {
        if (child_ > 0) {
            Finish(std::chrono::seconds(0));
        }
    }

    // Whether it showed a whole line within `limit`; what it showed is kept for Finish().
    bool WaitForLine(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (shown_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready = {out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof(buffer));
            if (n <= 0) {
                return false;
            }
            shown_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // What it showed, once it ended or `limit` passed (then it is killed).
    ReaderRun Finish(std::chrono::seconds limit) {
        ReaderRun run;
        run.out = std::move(shown_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready = {out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                kill(child_, SIGKILL);
                break;
            }
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof(buffer));
            if (n <= 0) {
                run.ended = true;
                break;
            }
            run.out.append(buffer, static_cast<size_t>(n));
        }
        close(out_);
        // Its count of what it read, taken while it waits to be reaped.
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(child_), &ended, WEXITED | WNOWAIT) == 0) {
            std::istringstream io(ReadFile("/proc/" + std::to_string(child_) + "/io"));
            for (std::string key; io >> key && key != "rchar:";) {
            }
            io >> run.bytesRead;
        }
        int status = 0;
        if (waitpid(child_, &status, 0) == child_ && WIFEXITED(status)) {
            run.exitStatus = WEXITSTATUS(status);
        }
        child_ = 0;
        return run;
    }

  private:
    pid_t child_ = 0;
    int out_ = -1;
    std::string shown_;
};

ReaderRun RunReaderWithin(std::chrono::seconds limit, const std::vector<std::string> &args = {}) {
    return StartedReader(args).Finish(limit);
}

// The status files lie at fixed names where anyone may plant something. The reader, which root
// runs too, opens them without following a link and without waiting for a FIFO's writer, reads
// only regular files, and of the update log (which grows across updates) only its end.
TEST_F(Operator, StatusReaderReadsOnlyRegularFilesAtItsNamesAndOnlySoFar) {
    // A FIFO at the step file's name: no writer ever comes.
    WriteFile(kProgress, "P:60:      ");
    ASSERT_EQ(mkfifo(kStep, 0666), 0);
    ReaderRun run;
    {
        const updater::RunLock lock = updater::RunLock::Take();
        ASSERT_TRUE(lock);
        run = RunReaderWithin(std::chrono::seconds(20));
    }
    EXPECT_TRUE(run.ended) << "the reader waits for a writer of the FIFO";
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.rfind("state:    running: boot media (P), 60%\n", 0), 0u) << run.out;
    RemoveStateFiles();

    // Links at the names, to files that say something else.
    const std::string planted = "/tmp/planted";
    fs::create_directories(planted);
    WriteFile(planted + "/progress", "R:0:        ");
    WriteFile(planted + "/step", "done 0 0\n");
    WriteFile(planted + "/message", "extramsg=\"planted reason\"\n");
    WriteFile(planted + "/log", "2026/12/13 10:00:00\tplanted line\n");
    for (const auto &[name, target] :
         std::vector<std::pair<const char *, std::string>>{{kProgress, "progress"},
                                                           {kStep, "step"},
                                                           {kMessage, "message"},
                                                           {kUpdateLog, "log"}}) {
        ASSERT_EQ(symlink((planted + "/" + target).c_str(), name), 0) << name;
    }
    run = RunReaderWithin(std::chrono::seconds(20));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "state:    no update is running and none has reported\n");
    RemoveStateFiles();
    testing_support::RemoveTree(planted);

    // An update log of 256 MiB (mostly a hole): its last lines are shown, the rest is not read.
    WriteFile(kStep, "boot-verify 5 5\n");
    WriteFile(kProgress, "P:-21:      ");
    {
        const vela::UniqueFd log(open(kUpdateLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(log);
        ASSERT_EQ(ftruncate(log.get(), 256 << 20), 0);
        const std::string end =
            "\n2026/12/13 10:00:00\tStart of the update...\n"
            "2026/12/13 10:00:09\tFailed to accomplish the update! (errno = 21)\n";
        ASSERT_EQ(pwrite(log.get(), end.data(), end.size(), 256 << 20),
                  static_cast<ssize_t>(end.size()));
    }
    run = RunReaderWithin(std::chrono::seconds(60));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(
        run.out.find("  2026/12/13 10:00:09\tFailed to accomplish the update! (errno = 21)\n"),
        std::string::npos)
        << run.out;
    EXPECT_GE(run.bytesRead, 0);
    EXPECT_LT(run.bytesRead, 16 << 20) << "the reader read the whole log";
}

TEST_F(Operator, FollowDrawsTheRetriesOfARealUpdateUntilItEnds) {
    BreakKernelLine();
    const pid_t update = fork();
    if (update == 0) {
        // Without the sleep shim: the five-second pauses give the reader time to see each attempt.
        ExecBeside({kProgram});
    }
    ASSERT_TRUE(WaitForTheRunLock(update)) << "the update never took the run lock";
    const Outcome follow = RunProgram({kStatusReader, "--follow"});
    EXPECT_EQ(Reap(update), 21);
    EXPECT_EQ(follow.exitStatus, 21);
    const std::vector<std::string> lines = Lines(follow.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(follow.out.find("boot media: verifying the boot files, attempt 2 of 5\n"),
              std::string::npos)
        << follow.out;
    EXPECT_NE(follow.out.find("boot media: verifying the boot files, attempt 5 of 5\n"),
              std::string::npos);
    EXPECT_EQ(lines.back(), std::string("failed (21): ") + updater::ExitStatusMeaning(21) +
                                " (at: verifying the boot files, attempt 5 of 5)");
}

TEST_F(Operator, FollowRedrawsOneLineOnATerminal) {
    // An update that holds the run lock until it has written its outcome.
    auto lock = std::make_unique<updater::RunLock>(updater::RunLock::Take());
    ASSERT_TRUE(*lock);
    WriteFile(kProgress, "P:60:      ");
    WriteFile(kStep, "boot-verify 3 5\n");
    std::thread finish([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        WriteFile(kProgress, "R:0:        ");
        WriteFile(kStep, "done 0 0\n");
        lock.reset();
    });
    const Outcome follow = RunProgram({kStatusReader, "--follow"}, true);
    finish.join();
    EXPECT_EQ(follow.exitStatus, 0);
    EXPECT_EQ(follow.out.rfind("\r[##################............]  60%  boot media: verifying the "
                               "boot files, attempt 3 of 5\033[K",
                               0),
              0u)
        << follow.out;
    EXPECT_NE(follow.out.find("\r[##############################] 100%  completed\033[K"),
              std::string::npos);
    EXPECT_EQ(std::count(follow.out.begin(), follow.out.end(), '\n'), 1);
}

// Another user cannot read the journal, which only root may: the reader says what it cannot tell
// and who can. (Run from a copy in /tmp, which any user may reach.)
TEST_F(Operator, StatusReaderOfAnotherUserSaysThatOnlyRootCanReadTheJournal) {
    constexpr uid_t kOtherUser = 65534;
    const std::string reader = "/tmp/updater-status-copy";
    ASSERT_EQ(RunShell("cp " + Q(kStatusReader) + " " + reader + " && chmod 755 " + reader), 0);
    WriteFile(kProgress, "P:40:      ");
    WriteFile(kStep, "boot-install 1 5\n");
    WriteJournal(updater::JournalPhase::kBootFiles);
    const ReaderRun run = StartedReader({}, kOtherUser, reader).Finish(std::chrono::seconds(20));
    unlink(reader.c_str());
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_EQ(run.out.rfind("state:    interrupted: the update stopped without finishing (killed, "
                            "or the power was cut); whether it left anything in flight only root "
                            "can tell: updater --recover repairs what it left\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\njournal:  /var/lib/vela-updater/journal cannot be read by this "
                           "user (only root may read it): run updater-status as root"),
              std::string::npos)
        << run.out;
}

// ---- Updates that stop without finishing ----------------------------------------------------

// Runs the real update until `held` holds its program, then kills it with SIGKILL (and the held
// program with it). Once the update holds the run lock, `follower` is started with --follow, and
// the kill waits until it has drawn its first line. False when the run never got there.
bool KillUpdateWhenHeld(testing_support::HeldProgram &held,
                        std::unique_ptr<StartedReader> *follower) {
    bool killed = false;
    testing_support::UpdaterRunOptions how;
    how.recordProgress = false;
    how.whileRunning = [&](pid_t update) {
        if (!*follower && updater::RunLockHolder() == 1) {
            *follower = std::make_unique<StartedReader>(std::vector<std::string>{"--follow"});
            EXPECT_TRUE((*follower)->WaitForLine(std::chrono::seconds(30)));
        }
        if (!killed && *follower && held.Held() > 0) {
            kill(update, SIGKILL);
            killed = true;
        }
    };
    const testing_support::UpdaterRunResult run =
        testing_support::RunUpdaterProgram({kProgram}, how);
    held.KillHeld();
    return killed && run.exitStatus == -1;
}

// Killed during the install while a reader follows it: --follow ends and says what repairs it, as
// the plain and JSON reports do; after the repair nothing is left in flight.
TEST_F(Operator, FollowEndsWhenARealUpdateIsKilledAndTellsWhatRepairsIt) {
    std::unique_ptr<StartedReader> follow;
    {
        testing_support::HeldProgram held("/bin/grep", "-i rd.gz checksum.vela");
        ASSERT_TRUE(KillUpdateWhenHeld(held, &follow)) << "never held";
    }
    const ReaderRun followed = follow->Finish(std::chrono::seconds(30));
    EXPECT_TRUE(followed.ended) << "--follow goes on after the update was killed\n" << followed.out;
    EXPECT_EQ(followed.exitStatus, 70);
    const std::vector<std::string> lines = Lines(followed.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("interrupted: the update stopped without finishing (killed, or "
                                 "the power was cut): updater --recover repairs it (at: boot media "
                                 "(P), ",
                                 0),
              0u)
        << followed.out;

    Outcome status = RunProgram({kStatusReader});
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_EQ(status.out.rfind("state:    interrupted: ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("\nstep:     installing the boot files, attempt 1 of 5\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\njournal:  /var/lib/vela-updater/journal keeps the update to "),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("in flight (phase boot-files, since "), std::string::npos)
        << status.out;
    vela::UniqueJson state = ParseJson(RunProgram({kStatusReader, "--json"}).out);
    ASSERT_TRUE(state);
    EXPECT_EQ(JsonString(state.get(), "state"), "interrupted");
    EXPECT_TRUE(JsonBool(state.get(), "interrupted"));
    EXPECT_EQ(JsonString(state.get(), "action"), "updater --recover");
    EXPECT_EQ(JsonString(state.get(), "run_lock"), "free");
    EXPECT_EQ(JsonString(state.get(), "journal"), "open");
    EXPECT_EQ(JsonString(state.get(), "journal_phase"), "boot-files");
    EXPECT_EQ(JsonString(state.get(), "step"), "boot-install");

    // The repair writes no status file: the files still show the killed run, nothing is in flight.
    ASSERT_EQ(RunProgram({kUpdater, "--recover"}).exitStatus, 0);
    state = ParseJson(RunProgram({kStatusReader, "--json"}).out);
    ASSERT_TRUE(state);
    EXPECT_EQ(JsonString(state.get(), "state"), "stopped");
    EXPECT_FALSE(JsonBool(state.get(), "interrupted"));
    EXPECT_EQ(JsonString(state.get(), "action"), "");
    EXPECT_EQ(JsonString(state.get(), "journal"), "none");
    const ReaderRun after = RunReaderWithin(std::chrono::seconds(30), {"--follow"});
    EXPECT_TRUE(after.ended);
    EXPECT_EQ(after.exitStatus, 72);
    EXPECT_EQ(after.out.rfind("waiting for an update to start\nno update is running; the last "
                              "one: stopped: ",
                              0),
              0u)
        << after.out;
}

// Killed in the update's maintenance tool, after the checks and before the first change: it left
// nothing in flight.
TEST_F(Operator, FollowOfAnUpdateKilledBeforeItsFirstChangeEndsStopped) {
    const std::string tool = std::string(kUpdateDir) + "/updater_manutil";
    WriteFile(tool, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    const auto bootBefore = BootPartitionFiles();
    std::unique_ptr<StartedReader> follow;
    {
        testing_support::HeldProgram held(tool, kVolume);
        ASSERT_TRUE(KillUpdateWhenHeld(held, &follow)) << "never held";
    }
    const ReaderRun followed = follow->Finish(std::chrono::seconds(30));
    EXPECT_TRUE(followed.ended) << followed.out;
    EXPECT_EQ(followed.exitStatus, 72);
    EXPECT_EQ(Lines(followed.out).back(),
              "stopped: the update stopped without finishing (killed, or the power was cut) and "
              "left nothing in flight: it had changed nothing, or it was repaired since (at: "
              "running the update's maintenance tool)")
        << followed.out;
    EXPECT_FALSE(PathExists(kJournal));
    EXPECT_EQ(BootPartitionFiles(), bootBefore);
}

// With no update running and no status file at all, --follow says so and ends.
TEST_F(Operator, FollowWithoutAnyUpdateSaysSoAndEnds) {
    const ReaderRun run = RunReaderWithin(std::chrono::seconds(30), {"--follow"});
    EXPECT_TRUE(run.ended) << "--follow waits for an update that never comes";
    EXPECT_EQ(run.exitStatus, 73);
    EXPECT_EQ(run.out,
              "waiting for an update to start\nno update is running and none has reported\n");
}

}  // namespace
