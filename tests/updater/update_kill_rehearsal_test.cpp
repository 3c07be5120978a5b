// Crash rehearsal of the update. The real updater program, run from update directories made by the
// project's tools as the appliance runs it, is killed with SIGKILL just after one of its
// child-process starts (the sandbox's start-kill shim: the child has started and carries on
// without its parent). One series kills a successful update at each of its starts; a second one
// kills an update whose payload cannot be placed, so that the boot media are rolled back, at each
// start from where it parts from the successful update. Once the children left behind have run to
// their end, the boot lock must be free, and what the boot partition holds is recorded (the old
// release's boot files, the new one's, or a mix; /tmp/bootmnt left mounted or not). Then the good
// update runs again: it must end with 0 and leave the new boot files on the partition, verified
// against the update's checksum file. Each series prints a table of its kill points.
//
// By default every fourth kill point runs (every eighth in Release and sanitizer builds), from
// the one of index K (from 0) that changes from day to day, so that successive runs cover other
// points; --all runs every point, --stride N and --offset K choose others:
//
//   appliance-run -- update_kill_rehearsal_test [--all] [--stride N] [--offset K]
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/boot/boot_test_util.h"
#include "updater/checksum/checksum_file.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunShell;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = VELA_SOURCE_DIR;
const std::string kBinaryDir = VELA_BINARY_DIR;
const std::string kMakeUpdateDir = kSourceDir + "/tools/make-update-dir";
const std::string kVelacksum = kBinaryDir + "/tools/velacksum";
const std::string kUpdater = kBinaryDir + "/updater";

const std::string kWorkDir = "/tmp/kill-rehearsal";
const std::string kOldRelease = kWorkDir + "/old-release";
const std::string kGoodUpdate = kWorkDir + "/good-update";
const std::string kFailingUpdate = kWorkDir + "/failing-update";
const std::string kStartLog = kWorkDir + "/starts";
const std::string kView = kWorkDir + "/view";
// Where each run's update is unpacked, and the program run from it.
const std::string kUpdateDir = "/tmp/update";
const std::string kUpdateProgram = kUpdateDir + "/updater";
constexpr char kVolume[] = "/volume1";
constexpr char kSystemPartition[] = "/dev/md0";
constexpr char kSystemMountDir[] = "/tmpRoot";
// Files the updater makes in /tmp and /run for itself, which runs leave behind. Every run starts
// without them (and without the mount directory), as on a freshly started appliance, so that it
// makes the starts of the counting run.
const char *const kUpdaterTempFiles[] = {"/tmp/checksum.vela.tmp", "/tmp/checksum.vela.recover",
                                         "/tmp/cksum.tmp",         "/tmp/update.progress",
                                         "/tmp/update.message",    "/tmp/update.step",
                                         "/run/updater.lock"};
// The boot files compared with each release's: both releases carry them. (The vendor data is left
// out: the update copies it as "vender" beside the old "vendor".)
const char *const kComparedFiles[] = {"zImage", "rd.gz", "grub_cksum.vela", "checksum.vela"};

// Every how many kill points one runs by default (a build may choose fewer).
#ifndef VELA_KILL_STRIDE
#define VELA_KILL_STRIDE 4
#endif
constexpr int kDefaultStride = VELA_KILL_STRIDE;
constexpr auto kOrphanLimit = std::chrono::seconds(120);
// A run that takes longer hangs (a good update takes a few seconds).
constexpr auto kRunLimit = std::chrono::seconds(300);

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

// Which kill points run: those whose index in their series is `offset` modulo `stride`.
struct Selection {
    int stride = kDefaultStride;
    int offset = 0;
    bool Chosen(size_t index) const {
        return static_cast<int>(index % static_cast<size_t>(stride)) == offset;
    }
};

// The test program's own arguments (GoogleTest leaves those it does not know alone).
std::vector<std::string> CommandLine() {
    std::vector<std::string> words;
    std::istringstream in(ReadFile("/proc/self/cmdline"));
    for (std::string word; std::getline(in, word, '\0');) {
        words.push_back(word);
    }
    return words;
}

Selection ReadSelection() {
    Selection selection;
    int offset = -1;
    const std::vector<std::string> words = CommandLine();
    for (size_t i = 1; i < words.size(); ++i) {
        const bool hasValue = i + 1 < words.size();
        if (words[i] == "--all") {
            selection.stride = 1;
        } else if (words[i] == "--stride" && hasValue) {
            selection.stride = std::max(1, atoi(words[++i].c_str()));
        } else if (words[i] == "--offset" && hasValue) {
            offset = std::max(0, atoi(words[++i].c_str()));
        }
    }
    const long day = static_cast<long>(time(nullptr) / (24 * 60 * 60));
    selection.offset = static_cast<int>((offset >= 0 ? offset : day) % selection.stride);
    return selection;
}

// One child-process start of a run, as the start-kill shim logged it.
struct Start {
    long number = 0;
    std::string program;  // what the child runs: a program with its arguments
};

// What a start is shown as when its child started no program.
constexpr char kNoProgram[] = "(no program)";

// The starts in the log, in order, each named by the program its child started. `killedAt`
// receives the start after which the run was killed (0 when it was not).
std::vector<Start> ReadStarts(long *killedAt = nullptr) {
    std::map<long, std::string> started;
    std::map<long, std::string> named;
    long killed = 0;
    std::istringstream log(ReadFile(kStartLog));
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        long number = 0;
        std::string kind;
        fields >> number >> kind;
        std::string rest;
        std::getline(fields, rest);
        rest = rest.empty() ? rest : rest.substr(1);
        if (kind == "fork") {
            started.emplace(number, kNoProgram);
        } else if (kind == "exec") {
            named.emplace(number, rest);
        } else if (kind == "killed") {
            killed = number;
        }
    }
    std::vector<Start> starts;
    for (const auto &[number, program] : started) {
        const auto name = named.find(number);
        starts.push_back({number, name != named.end() ? name->second : program});
    }
    if (killedAt != nullptr) {
        *killedAt = killed;
    }
    return starts;
}

// The index of the first start at which `a` and `b` start different programs; the length of the
// shorter one when it is the beginning of the other.
size_t FirstDifference(const std::vector<Start> &a, const std::vector<Start> &b) {
    size_t index = 0;
    while (index < a.size() && index < b.size() && a[index].program == b[index].program) {
        ++index;
    }
    return index;
}

// What became of one run of the updater.
struct UpdaterRun {
    int status = -1;    // its wait status
    bool hung = false;  // it did not end within the limit and was killed
};

// Runs the update's updater as the appliance does (from "/", no options), with the sleep shim
// (the fixed pauses return at once) and the start-kill shim, which kills it just after start
// `killAt` (0: it only counts).
UpdaterRun RunUpdater(long killAt) {
    unlink(kStartLog.c_str());
    const char *inherited = getenv("LD_PRELOAD");
    const std::string preload = std::string(inherited != nullptr ? inherited : "") + ":" +
                                getenv("APPLIANCE_SLEEP_SHIM") + ":" +
                                getenv("APPLIANCE_START_KILL_SHIM");
    const std::string killAtText = std::to_string(killAt);
    UpdaterRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir("/") != 0) {
            _exit(126);
        }
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("APPLIANCE_START_LOG", kStartLog.c_str(), 1);
        setenv("APPLIANCE_KILL_AT", killAtText.c_str(), 1);
        execl(kUpdateProgram.c_str(), kUpdateProgram.c_str(), nullptr);
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "cannot start the updater";
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (waitpid(child, &run.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.hung = true;
            kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return run;
}

// The processes whose parent is the sandbox's first process: orphans end up there.
std::set<pid_t> ChildrenOfInit() {
    std::set<pid_t> children;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == 1) {
            children.insert(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

// Waits until the children that a killed run left behind (and theirs) have ended. False when some
// were still running after the time limit; those are killed.
bool WaitForOrphans(const std::set<pid_t> &before) {
    const auto deadline = std::chrono::steady_clock::now() + kOrphanLimit;
    for (;;) {
        std::vector<pid_t> left;
        for (pid_t pid : ChildrenOfInit()) {
            if (before.count(pid) == 0) {
                left.push_back(pid);
            }
        }
        if (left.empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            for (pid_t pid : left) {
                kill(pid, SIGKILL);
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The compared boot files on the boot partition (a missing one is left out of the map).
using BootFiles = std::map<std::string, std::string>;

// Mounts the boot partition at the view directory, reads the compared files and, when `verify` is
// given, verifies the partition against its checksum file there.
BootFiles ReadBootPartition(int *verify = nullptr) {
    BootFiles files;
    fs::create_directories(kView);
    if (RunShell("mount /dev/velaboot2 " + Q(kView)) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return files;
    }
    for (const char *name : kComparedFiles) {
        const std::string path = kView + "/" + name;
        if (PathExists(path)) {
            files[name] = ReadFile(path);
        }
    }
    if (verify != nullptr) {
        *verify = VELAChecksumFileVerify(kView.c_str());
    }
    RunShell("umount " + Q(kView));
    return files;
}

// "old", "new", or "mixed (new: zImage; old: rd.gz ...)" naming each file's state.
std::string DescribeBootFiles(const BootFiles &now, const BootFiles &oldFiles,
                              const BootFiles &newFiles) {
    std::map<std::string, std::vector<std::string>> byState;
    for (const char *name : kComparedFiles) {
        const auto file = now.find(name);
        std::string state = "other";
        if (file == now.end()) {
            state = "absent";
        } else if (newFiles.count(name) != 0 && file->second == newFiles.at(name)) {
            state = "new";
        } else if (oldFiles.count(name) != 0 && file->second == oldFiles.at(name)) {
            state = "old";
        }
        byState[state].push_back(name);
    }
    if (byState.size() == 1) {
        return byState.begin()->first;
    }
    std::string mixed = "mixed (";
    for (const char *state : {"new", "old", "other", "absent"}) {
        if (byState.count(state) == 0) {
            continue;
        }
        mixed += std::string(mixed.back() == '(' ? "" : "; ") + state + ":";
        for (const std::string &name : byState[state]) {
            mixed += " " + name;
        }
    }
    return mixed + ")";
}

// Whether every line of `lines` is also a line of `all`.
bool LinesContained(const std::string &lines, const std::string &all) {
    std::set<std::string> known;
    std::istringstream allIn(all);
    for (std::string line; std::getline(allIn, line);) {
        known.insert(line);
    }
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (known.count(line) == 0) {
            return false;
        }
    }
    return true;
}

// One row of a series' table.
struct KillPoint {
    long number = 0;
    std::string program;
    std::string mismatch;   // how the run's starts differed from the counting run's; empty if not
    std::string partition;  // what the boot partition held after the kill
    bool bootMountLeft = false;
    bool lockFree = false;
    std::string rerun;  // how the run after the kill went
    bool good = false;  // killed where meant, lock free, a good rerun
};

std::string Shorten(const std::string &text, size_t width) {
    return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

// The program column: the program, shortened so that a mismatch after it stays in view.
std::string ProgramColumn(const KillPoint &point, size_t width) {
    if (point.mismatch.empty()) {
        return Shorten(point.program, width);
    }
    const std::string note = " (" + point.mismatch + ")";
    return Shorten(point.program, width > note.size() + 8 ? width - note.size() : 8) + note;
}

void PrintTable(const std::string &series, const std::vector<KillPoint> &points, size_t total,
                const Selection &selection, double seconds) {
    printf("\n%s series: %zu of %zu kill points (stride %d, offset %d; --all: every one), %.0f s\n",
           series.c_str(), points.size(), total, selection.stride, selection.offset, seconds);
    printf("%4s  %-52s  %-62s  %-12s  %-4s  %s\n", "kill", "program being started",
           "boot partition after the kill", "/tmp/bootmnt", "lock", "rerun");
    for (const KillPoint &point : points) {
        printf("%4ld  %-52s  %-62s  %-12s  %-4s  %s\n", point.number,
               ProgramColumn(point, 52).c_str(), point.partition.c_str(),
               point.bootMountLeft ? "left mounted" : "-", point.lockFree ? "free" : "HELD",
               point.rerun.c_str());
    }
    fflush(stdout);
}

class KillRehearsal : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fs::create_directories(kWorkDir);
        const std::string make = Q(kMakeUpdateDir) + " --checksum-tool " + Q(kVelacksum);
        ASSERT_EQ(RunShell(make + " --build 25556 --no-archive " + Q(kOldRelease) + " >/dev/null"),
                  0);
        ASSERT_EQ(RunShell(make + " --updater " + Q(kUpdater) + " --root-mb 1 " + Q(kGoodUpdate) +
                           " >/dev/null"),
                  0);
        // The same update with a root archive that does not decompress: its placement fails
        // after the boot media were written, and they are rolled back.
        ASSERT_EQ(RunShell("cp -a " + Q(kGoodUpdate) + " " + Q(kFailingUpdate)), 0);
        WriteFile(kFailingUpdate + "/hda1.tgz", "not an xz stream");
        ASSERT_EQ(RunShell(Q(kVelacksum) + " write " + Q(kFailingUpdate) +
                           " >/dev/null && sed -n 's/^\\([0-9]* [0-9]*\\) vender /\\1 vendor /p' " +
                           Q(kFailingUpdate + "/checksum.vela") + " >> " +
                           Q(kFailingUpdate + "/checksum.vela")),
                  0);
    }
    static void TearDownTestSuite() { RemoveTree(kWorkDir); }

    void SetUp() override {
        ASSERT_NE(getenv("APPLIANCE_SLEEP_SHIM"), nullptr);
        ASSERT_NE(getenv("APPLIANCE_START_KILL_SHIM"), nullptr);
        selection_ = ReadSelection();
        startCount_ = boot_test::InstallCount();
        WriteFile("/initrd", "");
    }
    void TearDown() override {
        testing_support::UnmountAll(kSystemMountDir);
        testing_support::UnmountAll(vela::platform::kBootMountPoint);
        systemPartition_.reset();
        LowerInstallCount();
        RemoveTree(kUpdateDir);
        unlink("/initrd");
    }

    // A killed run leaves the installation count raised: lowered again as a restart would.
    void LowerInstallCount() {
        for (int i = 0; i < 1000 && boot_test::InstallCount() > startCount_; ++i) {
            WriteFile(vela::platform::kInstallFlag, "0");
        }
    }

    // The appliance as before any run: the old release on the boot partition, nothing of the
    // update's on the factory partition, an empty target volume, a fresh system partition,
    // `update` unpacked, nothing left by an earlier run (no mount directory either).
    void PrepareAppliance(const std::string &update) {
        testing_support::UnmountAll(kSystemMountDir);
        testing_support::UnmountAll(vela::platform::kBootMountPoint);
        rmdir(vela::platform::kBootMountPoint);
        ASSERT_FALSE(PathExists(vela::platform::kBootMountPoint));
        LowerInstallCount();
        for (const char *file : kUpdaterTempFiles) {
            unlink(file);
        }
        SeedBootPartition();
        ClearFactoryPartition();
        for (const auto &entry : fs::directory_iterator(kVolume)) {
            RemoveTree(entry.path());
        }
        systemPartition_.reset();
        systemPartition_ = std::make_unique<testing_support::ScopedBlockDevice>(kSystemPartition,
                                                                                64 << 20, "ext2");
        ASSERT_TRUE(systemPartition_->ok());
        PlaceUpdate(update);
        testing_support::ClearSyslog();
    }

    static void PlaceUpdate(const std::string &update) {
        RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell("cp -a " + Q(update) + " " + Q(kUpdateDir)), 0);
    }

    // The boot partition as the running release left it: its files and their checksum file.
    static void SeedBootPartition() {
        fs::create_directories(kView);
        ASSERT_EQ(RunShell("mount /dev/velaboot2 " + Q(kView)), 0);
        RunShell("rm -rf " + Q(kView) + "/*");
        const std::string old = Q(kOldRelease);
        EXPECT_EQ(RunShell("cp " + old + "/zImage " + old + "/rd.gz " + old + "/grub_cksum.vela " +
                           Q(kView) + "/ && cp " + old + "/vender " + Q(kView) + "/vendor"),
                  0);
        EXPECT_EQ(RunShell(Q(kVelacksum) + " write " + Q(kView) + " >/dev/null"), 0);
        RunShell("umount " + Q(kView));
    }

    // The factory partition as the sandbox made it: empty.
    static void ClearFactoryPartition() {
        fs::create_directories(kView);
        ASSERT_EQ(RunShell("mount /dev/velaboot1 " + Q(kView)), 0);
        RunShell("find " + Q(kView) +
                 " -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} +");
        RunShell("umount " + Q(kView));
    }

    // A run of `update` without a kill: its starts, each of which must name the program it
    // started (or the kill points could not be told apart). With `expectedStatus` 0 the boot
    // files it leaves are the new release's, kept in newFiles_; oldFiles_ are those it started
    // from.
    std::vector<Start> CountStarts(const std::string &update, int expectedStatus) {
        PrepareAppliance(update);
        oldFiles_ = ReadBootPartition();
        const UpdaterRun run = RunUpdater(0);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == expectedStatus)
            << "wait status " << run.status << (run.hung ? " (hung)" : "");
        if (expectedStatus == 0) {
            newFiles_ = ReadBootPartition();
            for (const char *name : {"zImage", "rd.gz", "grub_cksum.vela"}) {
                EXPECT_EQ(newFiles_[name], ReadFile(kUpdateDir + "/" + name)) << name;
            }
        }
        const std::vector<Start> starts = ReadStarts();
        for (const Start &start : starts) {
            EXPECT_NE(start.program, kNoProgram) << "start " << start.number << " of " << update;
        }
        return starts;
    }

    // Runs the good update again where the killed run left the appliance: "0, new, verified"
    // when it ends with 0, the lock free, /tmp/bootmnt unmounted and the partition holding the
    // new boot files, which verify against the update's checksum file.
    std::string Rerun(bool *good) {
        const UpdaterRun run = RunUpdater(0);
        const int status = run.status;
        if (run.hung || !WIFEXITED(status)) {
            *good = false;
            return run.hung ? "HUNG (killed after " + std::to_string(kRunLimit.count()) + " s)"
                            : "killed by signal " + std::to_string(WTERMSIG(status));
        }
        std::string outcome = std::to_string(WEXITSTATUS(status));
        int verify = -1;
        const BootFiles files = ReadBootPartition(&verify);
        const bool isNew = files == newFiles_;
        const bool listed =
            LinesContained(files.count("checksum.vela") ? files.at("checksum.vela") : "",
                           ReadFile(kUpdateDir + "/checksum.vela"));
        const bool lockFree = boot_test::BootSemValue() != 0;
        const bool unmounted = !testing_support::IsMountPoint(vela::platform::kBootMountPoint);
        outcome += isNew ? ", new" : ", NOT NEW";
        outcome += verify == 0 && listed ? ", verified" : ", NOT VERIFIED";
        outcome += lockFree ? "" : ", LOCK HELD";
        outcome += unmounted ? "" : ", /tmp/bootmnt MOUNTED";
        *good = WEXITSTATUS(status) == 0 && isNew && verify == 0 && listed && lockFree && unmounted;
        return outcome;
    }

    // Kills a run of `update` just after start `number` of `counted` (the starts of its
    // counting run), records what it left, and runs the good update again (from where the killed
    // one left it, or unpacked afresh when `update` is not it).
    KillPoint RunKillPoint(const std::string &update, const std::vector<Start> &counted,
                           long number) {
        const Start &start = counted[static_cast<size_t>(number - 1)];
        KillPoint point;
        point.number = number;
        PrepareAppliance(update);
        const std::set<pid_t> before = ChildrenOfInit();
        const int status = RunUpdater(number).status;
        // The killed run named its last start before it died; the children of earlier starts
        // name theirs before they start their programs, so all are named once they have ended.
        const bool orphansEnded = WaitForOrphans(before);
        long killedAt = 0;
        const std::vector<Start> starts = ReadStarts(&killedAt);
        // The run must have been killed at this start, after the same starts as the counting run,
        // in the same order, this one included.
        const bool killedHere = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
                                killedAt == number && starts.size() == static_cast<size_t>(number);
        const size_t differs = killedHere ? FirstDifference(starts, counted) : 0;
        const bool sameStarts = killedHere && differs == starts.size();
        point.program = start.program;
        if (!killedHere) {
            point.mismatch = "NOT REACHED";
        } else if (differs + 1 == starts.size()) {
            point.program = starts.back().program;
            point.mismatch = "OTHER PROGRAM";
        } else if (!sameStarts) {
            point.mismatch = "OTHER START " + std::to_string(differs + 1);
        }
        point.partition = DescribeBootFiles(ReadBootPartition(), oldFiles_, newFiles_);
        point.partition += orphansEnded ? "" : " (children outlived the limit)";
        point.bootMountLeft = testing_support::IsMountPoint(vela::platform::kBootMountPoint);
        point.lockFree = boot_test::BootSemValue() != 0;
        bool rerunGood = false;
        if (!point.lockFree) {
            // A rerun would wait for the lock for ever: it is freed for the next point instead.
            point.rerun = "not run";
            semctl(boot_test::BootSemId(), 0, SETVAL, 1);
        } else {
            if (update != kGoodUpdate) {
                PlaceUpdate(kGoodUpdate);
            }
            point.rerun = Rerun(&rerunGood);
        }
        point.good = point.lockFree && rerunGood && sameStarts && orphansEnded;
        return point;
    }

    // Runs the chosen kill points of the series: the starts of `counted` (those of a run of
    // `update`) from index `first` on. Prints the table and fails the test for every point that
    // was not killed where meant, left the lock held or whose rerun failed.
    void RunSeries(const std::string &series, const std::string &update,
                   const std::vector<Start> &counted, size_t first) {
        const auto began = std::chrono::steady_clock::now();
        std::vector<KillPoint> rows;
        for (size_t i = first; i < counted.size(); ++i) {
            if (selection_.Chosen(i - first)) {
                rows.push_back(RunKillPoint(update, counted, counted[i].number));
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        PrintTable(series, rows, counted.size() - first, selection_, took.count());
        for (const KillPoint &row : rows) {
            EXPECT_TRUE(row.good) << series << " killed after start " << row.number << " ("
                                  << row.program
                                  << (row.mismatch.empty() ? "" : ", " + row.mismatch) << "): lock "
                                  << (row.lockFree ? "free" : "held") << ", rerun " << row.rerun;
        }
    }

    Selection selection_;
    long startCount_ = 0;
    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 128 * 1024);
    std::unique_ptr<testing_support::ScopedBlockDevice> systemPartition_;
    BootFiles oldFiles_;
    BootFiles newFiles_;
};

TEST_F(KillRehearsal, UpdateKilledAtEachChildStartIsCompletedByARerun) {
    const std::vector<Start> starts = CountStarts(kGoodUpdate, 0);
    ASSERT_FALSE(starts.empty());
    RunSeries("update", kGoodUpdate, starts, 0);
}

TEST_F(KillRehearsal, RollbackKilledAtEachChildStartIsCompletedByARerun) {
    const std::vector<Start> good = CountStarts(kGoodUpdate, 0);
    const std::vector<Start> failing = CountStarts(kFailingUpdate, 26);
    // The starts before the first that differs are those of the good update's series.
    const size_t first = FirstDifference(failing, good);
    ASSERT_LT(first, failing.size());
    RunSeries("rollback", kFailingUpdate, failing, first);
}

}  // namespace
