// Power-cut rehearsal of the update. The boot partitions, the target volume and the journal's
// directory are ext2 file systems on loop devices whose backing files live on the sandbox's
// power-cut file system: what is written to them is cached until synced (an fsync, fdatasync,
// syncfs or sync that reaches the loop device as a flush), as a disk's write cache holds it. The
// real updater, run from an update directory made by the project's tools, is interrupted at one
// of its kill points (the start-kill shim's, as in the crash rehearsal) by a power cut: what was
// not synced is lost, the disks take no more writes, and the updater is killed. (What reached
// the disks also depends on the kernel's own flushes, at mounts, unmounts and its periodic
// writeback, as on a real disk: a cut at the same point may find more or less of what was not
// synced by the updater, and every such state must be repaired.)
//
// After each cut the appliance starts again: the children the run left behind have ended, every
// file system is unmounted and its loop device detached, /tmp and /run are cleared; the power
// comes back; each file system is checked with "e2fsck -n" (what it finds is recorded: ext2 has
// no journal, and a cut often leaves its summary counts behind), the loop devices are attached
// again, the target volume and the journal's directory mounted, and "updater --recover" runs as
// the start-up scripts run it. It must end with 0 and leave a whole release (see the crash
// rehearsal): the old one, or the new one. A cut after success was reported (the progress file's
// "R:0" or "S:0") needs no repair: the new release is whole, and --recover writes nothing (no line
// in the update log, no progress file). Beside: /tmp/bootmnt and /tmpRoot not mounted, the run lock
// free, the factory partition whole, the journal closed.
//
// Two series: a successful update, and one whose root archive cannot be placed (a forced
// rollback, from where it parts from the successful one). Each is cut at every sync point (a sync
// call of the updater, or the point after it started the sync program) and at a sample of the
// points between them, and prints a table of its cuts. By default a series cuts at about twelve
// of its sync points and eight points between them, and just after success was reported (one of
// each in the Release and sanitizer builds); a failing point prints the command that runs it
// alone. The flags, after the test
// program: --all (every point), --point N (point N alone), --stride N and --offset K (every Nth
// sync point and every Nth point between, from the Kth).
//
//   appliance-run -- update_power_cut_rehearsal_test [--gtest_filter=*rollback] [--all]
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/kill_points.h"
#include "support/power_cut_disk.h"
#include "support/rehearsal_appliance.h"
#include "support/storage.h"
#include "support/whole_release.h"
#include "updater/boot/boot_test_util.h"
#include "updater/mounts/boot_lock.h"
#include "updater/mounts/tmp_root_mount.h"

using testing_support::ApplianceState;
using testing_support::ExitedWith;
using testing_support::ExitText;
using testing_support::KillPoint;
using testing_support::PointLog;
using testing_support::ReleaseVerdict;
using testing_support::RunOutcome;
using testing_support::ScopedBlockDevice;
using testing_support::Shorten;

namespace {

namespace fs = std::filesystem;

const std::string kWorkDir = "/tmp/power-cut-rehearsal";
const std::string kPointLog = kWorkDir + "/points";
const std::string kUpdater = std::string(VELA_BINARY_DIR) + "/updater";
constexpr char kDiskDir[] = "/run/power-cut";
constexpr char kVolume[] = "/volume1";
constexpr char kSystemPartition[] = "/dev/md0";
constexpr int kPayloadFailed = 26;

// About how many sync points, and points between them, a series cuts at by default.
#ifndef VELA_REHEARSAL_POINTS
#define VELA_REHEARSAL_POINTS 12
#endif
constexpr int kSyncPointTarget = VELA_REHEARSAL_POINTS;
constexpr int kBetweenTarget = VELA_REHEARSAL_POINTS > 1 ? VELA_REHEARSAL_POINTS * 2 / 3 : 1;

// A disk of the appliance: its backing file on the power-cut file system, the block device node
// over it and, for those the appliance keeps mounted, where.
struct Disk {
    const char *name;
    const char *node;
    unsigned mib;
    const char *mountPoint;  // null: the updater mounts it itself
};
const Disk kDisks[] = {
    {"velaboot1", "/dev/velaboot1", 16, nullptr},
    {"velaboot2", "/dev/velaboot2", 32, nullptr},
    {"volume", "/dev/rehearsal-volume", 48, kVolume},
    {"journal", "/dev/rehearsal-journal", 4, testing_support::kJournalDir},
};

// The progress lines that report success.
bool ReportsSuccess(const std::string &name) {
    for (const char *line :
         {"write /tmp/update.progress R:0 ", "write /tmp/update.progress S:0 "}) {
        if (name.rfind(line, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The last line of `text` that is not empty.
std::string LastLine(const std::string &text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// What "e2fsck -n" finds on the image `image`: "clean", or its first finding and how many more.
std::string CheckFileSystem(const std::string &image) {
    const RunOutcome check = testing_support::RunProgram({"/sbin/e2fsck", "-n", "-f", image});
    std::vector<std::string> findings;
    std::istringstream lines(check.output);
    for (std::string line; std::getline(lines, line);) {
        const bool routine = line.empty() || line.rfind("e2fsck ", 0) == 0 ||
                             line.rfind("Pass ", 0) == 0 || line.rfind("Fix? no", 0) == 0 ||
                             line.rfind(image, 0) == 0 || line.find("WARNING") != line.npos;
        if (!routine) {
            findings.push_back(line);
        }
    }
    if (ExitedWith(check, 0) && findings.empty()) {
        return "clean";
    }
    std::string text = findings.empty() ? "status " + ExitText(check) : findings.front();
    text = text.substr(0, text.find(" ("));
    text.erase(text.find_last_not_of(" \t:") + 1);
    return Shorten(text, 32) +
           (findings.size() > 1 ? " (+" + std::to_string(findings.size() - 1) + ")" : "");
}

// One row of a series' table.
struct CutRow {
    long number = 0;
    std::string name;
    bool sync = false;
    bool afterSuccess = false;
    long flushes = 0;      // syncs that reached the disks before the cut
    std::string fsck;      // what e2fsck found, by disk
    std::string recover;   // --recover's status and last line
    std::string release;   // the release after it
    std::string problems;  // why the point fails; empty when it passes
    std::string said;      // what --recover wrote and logged, shown when the point fails
};

class PowerCutRehearsal : public ::testing::TestWithParam<bool> {
  protected:
    static void SetUpTestSuite() {
        updates_ = testing_support::MakeRehearsalUpdates(kWorkDir);
        for (const Disk &disk : kDisks) {
            ASSERT_TRUE(testing_support::MakeImage(Pristine(disk), disk.mib << 20, "ext2"));
        }
        // The old release on the boot partition's image.
        const auto boot = ScopedBlockDevice::OverImage("/dev/velaboot2", Pristine(kDisks[1]));
        ASSERT_TRUE(boot->ok());
        testing_support::SeedBootPartition(updates_.oldRelease);
        ASSERT_TRUE(boot->Detach());
    }
    static void TearDownTestSuite() { testing_support::RemoveTree(kWorkDir); }

    static std::string Pristine(const Disk &disk) { return kWorkDir + "/" + disk.name + ".img"; }

    void SetUp() override {
        ASSERT_NE(getenv("APPLIANCE_SLEEP_SHIM"), nullptr);
        ASSERT_NE(getenv("APPLIANCE_START_KILL_SHIM"), nullptr);
        ASSERT_TRUE(disk_.ok());
        selection_ = testing_support::ReadPointSelection(kSyncPointTarget);
        installCount_ = boot_test::InstallCount();
        testing_support::WriteFile("/initrd", "");
    }

    void TearDown() override {
        PowerFailure();
        disk_.PowerOn();
        systemPartition_.reset();
        testing_support::RestartAppliance(installCount_);
        testing_support::RemoveTree(testing_support::kRehearsalUpdateDir);
        unlink("/initrd");
    }

    std::string Backing(const Disk &disk) const {
        return disk_ / (std::string(disk.name) + ".img");
    }

    // The appliance's disks attached, and mounted where the appliance keeps them.
    void AttachDisks() {
        for (const Disk &disk : kDisks) {
            attached_.push_back(ScopedBlockDevice::OverImage(disk.node, Backing(disk)));
            ASSERT_TRUE(attached_.back()->ok()) << disk.name;
            if (disk.mountPoint != nullptr) {
                fs::create_directories(disk.mountPoint);
                ASSERT_EQ(testing_support::RunShell(std::string("mount ") + disk.node + " " +
                                                    disk.mountPoint),
                          0)
                    << disk.name;
            }
        }
    }

    // Everything on the disks unmounted and their loop devices detached, as when the appliance
    // goes down; what the cut left of the rest is cleared as a restart clears it.
    void PowerFailure() {
        testing_support::RestartAppliance(installCount_);
        for (const Disk &disk : kDisks) {
            if (disk.mountPoint != nullptr) {
                testing_support::UnmountAll(disk.mountPoint);
            }
        }
        for (auto &device : attached_) {
            EXPECT_TRUE(device->Detach()) << device->node() << " is still in use";
        }
        attached_.clear();
    }

    // The appliance as before any run, powered on: the pristine disks (the old release on the
    // boot partition), attached; a fresh system partition; `update` unpacked.
    void PrepareAppliance(const std::string &update) {
        PowerFailure();
        disk_.PowerOn();
        for (const Disk &disk : kDisks) {
            ASSERT_TRUE(disk_.Load(std::string(disk.name) + ".img", Pristine(disk)));
        }
        AttachDisks();
        systemPartition_.reset();
        systemPartition_ = std::make_unique<ScopedBlockDevice>(kSystemPartition, 64 << 20, "ext2");
        ASSERT_TRUE(systemPartition_->ok());
        testing_support::PlaceUpdate(update);
        testing_support::ClearSyslog();
    }

    RunOutcome RunUpdate(long killAt) {
        testing_support::ShimRun run;
        run.argv = {testing_support::kRehearsalUpdateProgram};
        run.log = kPointLog;
        run.killAt = killAt;
        run.watched = testing_support::UpdaterChangePaths(kVolume);
        run.progress = testing_support::kProgressFile;
        run.powerCut = killAt != 0 ? disk_.ControlFile() : "";
        return testing_support::RunUnderShim(run);
    }

    ApplianceState ReadState() const { return testing_support::ReadAppliance(kVolume); }

    // The points of an uninterrupted run of the good or the failing update; see the crash
    // rehearsal.
    std::vector<KillPoint> CountPoints(bool failing) {
        PrepareAppliance(failing ? updates_.failing : updates_.good);
        oldRelease_ = ReadState();
        const RunOutcome run = RunUpdate(0);
        EXPECT_TRUE(ExitedWith(run, failing ? kPayloadFailed : 0))
            << (failing ? "failing" : "good") << " update: " << ExitText(run) << "\n"
            << run.output;
        if (!failing) {
            newRelease_ = ReadState();
        }
        return testing_support::ReadPointLog(kPointLog).points;
    }

    // Cuts the power at point `number` of `counted`, starts the appliance again and repairs it.
    CutRow RunCut(bool failing, const std::vector<KillPoint> &counted, size_t index,
                  bool afterSuccess) {
        CutRow row;
        row.number = counted[index].number;
        row.name = counted[index].name;
        row.sync = testing_support::IsSyncPoint(counted, index);
        row.afterSuccess = afterSuccess;
        PrepareAppliance(failing ? updates_.failing : updates_.good);
        const std::set<pid_t> before = testing_support::ChildrenOfInit();
        const long syncsBefore = disk_.Syncs();
        const RunOutcome run = RunUpdate(row.number);
        row.flushes = disk_.Syncs() - syncsBefore;
        if (!testing_support::WaitForOrphans(before)) {
            row.problems += "children outlived the limit; ";
        }
        const PointLog log = testing_support::ReadPointLog(kPointLog);
        const size_t same = testing_support::FirstDifference(log.points, counted);
        if (!WIFSIGNALED(run.status) || WTERMSIG(run.status) != SIGKILL ||
            log.killedAt != row.number || !log.cut) {
            row.problems += "not cut there (" + ExitText(run) + "); ";
        } else if (log.points.size() != static_cast<size_t>(row.number) ||
                   same != log.points.size()) {
            row.problems += "other points: point " + std::to_string(same + 1) + " was " +
                            (same < log.points.size() ? log.points[same].name : "missing") + "; ";
        }

        PowerFailure();
        disk_.PowerOn();
        for (const Disk &disk : kDisks) {
            const std::string found = CheckFileSystem(Backing(disk));
            if (found != "clean") {
                row.fsck += std::string(row.fsck.empty() ? "" : "; ") + disk.name + ": " + found;
            }
        }
        row.fsck = row.fsck.empty() ? "clean" : row.fsck;
        AttachDisks();

        const std::string logBefore = testing_support::ReadFile(testing_support::kUpdateLog);
        const RunOutcome recover = testing_support::RunProgram({kUpdater, "--recover"});
        row.recover = ExitText(recover);
        const std::string logAfter = testing_support::ReadFile(testing_support::kUpdateLog);
        const std::string logged = logAfter.compare(0, logBefore.size(), logBefore) == 0
                                       ? logAfter.substr(logBefore.size())
                                       : logAfter;
        row.said = recover.output + logged;
        // What the repair did: its last line in the update log, without the time.
        std::string did = LastLine(logged);
        did = did.substr(did.find('\t') == std::string::npos ? 0 : did.find('\t') + 1);
        row.recover += ": " + Shorten(did.empty() ? "nothing to repair" : did, 60);
        if (!ExitedWith(recover, 0)) {
            row.problems += "--recover ended with " + ExitText(recover) + "; ";
            testing_support::SyncSyslog();
            for (const std::string &line : testing_support::SyslogWith("cannot be repaired")) {
                row.said += line + "\n";
            }
        }
        const ReleaseVerdict verdict = JudgeRelease(ReadState(), oldRelease_, newRelease_);
        row.release = verdict.text;
        if (verdict.release.empty()) {
            row.problems += "not whole; ";
        }
        if (afterSuccess) {
            if (verdict.release != "new") {
                row.problems += "success was reported, yet the new release is not there; ";
            }
            if (testing_support::ReadFile(testing_support::kUpdateLog) != logBefore ||
                testing_support::PathExists(testing_support::kProgressFile)) {
                row.problems += "--recover wrote where nothing needed repair; ";
            }
        }
        if (!verdict.factoryWhole) {
            row.problems += "factory partition: " + verdict.factory + "; ";
        }
        for (const char *dir : {vela::platform::kBootMountPoint, updater::kTmpRootPath}) {
            if (testing_support::IsMountPoint(dir)) {
                row.problems += std::string(dir) + " left mounted; ";
            }
        }
        if (!testing_support::RunLockFree()) {
            row.problems += "run lock held; ";
        }
        const std::string journal = testing_support::UnfinishedJournal();
        if (!journal.empty()) {
            row.problems += "journal not closed (" + journal + "); ";
        }
        return row;
    }

    // How many cuts left each kind of e2fsck finding, and what the repair did after them.
    static void PrintFindings(const std::vector<CutRow> &rows) {
        std::map<std::string, int> findings;
        std::map<std::string, int> repairs;
        for (const CutRow &row : rows) {
            std::istringstream disks(row.fsck);
            for (std::string disk; std::getline(disks, disk, ';');) {
                disk.erase(0, disk.find_first_not_of(' '));
                // "volume: Free blocks count wrong (+1)" as "volume: Free blocks count wrong".
                const size_t detail = disk.find_first_of("0123456789:(+", disk.find(':') + 1);
                disk = disk.substr(0, detail);
                disk.erase(disk.find_last_not_of(" ") + 1);
                ++findings[disk];
            }
            const std::string did = row.recover.substr(row.recover.find(": ") + 2);
            ++repairs[did.substr(0, did.find(':'))];
        }
        printf("e2fsck -n found, by cuts:");
        for (const auto &[finding, cuts] : findings) {
            printf("  %s %d;", finding.c_str(), cuts);
        }
        printf("\n--recover did, by cuts:");
        for (const auto &[did, cuts] : repairs) {
            printf("  %s %d;", did.c_str(), cuts);
        }
        printf("\n");
    }

    void PrintTable(const std::vector<CutRow> &rows, size_t syncPoints, size_t between,
                    const std::string &chosen, double seconds) const {
        printf("\n%s series: %zu cuts, of %zu sync points and %zu points between (%s), %.0f s\n",
               testing_support::CurrentTestName().c_str(), rows.size(), syncPoints, between,
               chosen.c_str(), seconds);
        printf("%5s  %-8s  %-50s  %7s  %-40s  %-63s  %s\n", "point", "kind", "cut just after",
               "flushes", "e2fsck -n found", "--recover: what it did", "release after it");
        for (const CutRow &row : rows) {
            const std::string kind =
                std::string(row.sync ? "sync" : "between") + (row.afterSuccess ? "+" : "");
            printf("%5ld  %-8s  %-50s  %7ld  %-40s  %-63s  %s%s\n", row.number, kind.c_str(),
                   Shorten(row.name, 50).c_str(), row.flushes, row.fsck.c_str(),
                   row.recover.c_str(), row.release.c_str(),
                   row.problems.empty() ? "" : ("  FAILS: " + row.problems).c_str());
        }
        printf(
            "(kind +: after success was reported; flushes: the syncs that reached the disks "
            "before the cut, the updater's and the kernel's)\n");
        PrintFindings(rows);
        fflush(stdout);
    }

    // Cuts at the chosen sync points and points between of the series: those of the run from
    // where it parts from the good update's (the rollback), or all of them.
    void RunSeries(bool failing) {
        const std::vector<KillPoint> good = CountPoints(false);
        ASSERT_FALSE(good.empty());
        std::vector<KillPoint> counted = good;
        size_t first = 0;
        if (failing) {
            counted = CountPoints(true);
            first = testing_support::FirstDifference(counted, good);
            ASSERT_LT(first, counted.size());
        }
        std::vector<size_t> syncPoints;
        std::vector<size_t> between;
        size_t success = counted.size();
        for (size_t i = first; i < counted.size(); ++i) {
            (testing_support::IsSyncPoint(counted, i) ? syncPoints : between).push_back(i);
            if (success == counted.size() && ReportsSuccess(counted[i].name)) {
                success = i;
            }
        }
        const testing_support::PointSelection atSync = selection_.For(syncPoints.size());
        testing_support::PointSelection forBetween = selection_;
        forBetween.target = kBetweenTarget;
        forBetween = forBetween.For(between.size());
        std::set<size_t> chosen;
        // The first cut after success was reported is always among them.
        if (success < counted.size() && selection_.only == 0) {
            chosen.insert(success);
        }
        for (size_t n = 0; n < syncPoints.size(); ++n) {
            if (atSync.Chosen(n, counted[syncPoints[n]].number)) {
                chosen.insert(syncPoints[n]);
            }
        }
        for (size_t n = 0; n < between.size(); ++n) {
            if (forBetween.Chosen(n, counted[between[n]].number)) {
                chosen.insert(between[n]);
            }
        }
        const auto began = std::chrono::steady_clock::now();
        std::vector<CutRow> rows;
        for (size_t index : chosen) {
            rows.push_back(RunCut(failing, counted, index, index >= success));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        PrintTable(rows, syncPoints.size(), between.size(),
                   "sync points " + atSync.Describe() + "; between " + forBetween.Describe(),
                   took.count());
        for (const CutRow &row : rows) {
            EXPECT_TRUE(row.problems.empty())
                << "cut at point " << row.number << " (" << row.name << "): " << row.problems
                << "\n  --recover wrote and logged:\n"
                << row.said << testing_support::RunItAlone(row.number);
        }
    }

    static testing_support::RehearsalUpdates updates_;
    testing_support::PowerCutDisk disk_{kDiskDir};
    std::vector<std::unique_ptr<ScopedBlockDevice>> attached_;
    std::unique_ptr<ScopedBlockDevice> systemPartition_;
    testing_support::PointSelection selection_;
    long installCount_ = 0;
    ApplianceState oldRelease_;
    ApplianceState newRelease_;
};

testing_support::RehearsalUpdates PowerCutRehearsal::updates_;

TEST_P(PowerCutRehearsal, CutAtEachSyncPointEndsOnAWholeReleaseAfterTheRepair) {
    RunSeries(GetParam());
}

std::string SeriesName(const ::testing::TestParamInfo<bool> &series) {
    return series.param ? "rollback" : "update";
}

INSTANTIATE_TEST_SUITE_P(Series, PowerCutRehearsal, ::testing::Values(false, true), SeriesName);

}  // namespace
