// Crash rehearsal of the update. The real updater program, run from update directories made by the
// project's tools as the appliance runs it, is killed with SIGKILL at one of its kill points (the
// sandbox's start-kill shim): just after one of its child-process starts (the child carries on
// without its parent), or just after a change it made itself: a mount or an unmount; a file
// created, written (its first write), synced, renamed or removed on the boot partition
// (/tmp/bootmnt), the target volume, the system partition (/tmpRoot) or in the journal's
// directory; a write of the progress file.
//
// A series takes one path through the update and one follow-up of the kill, and kills the run at
// each of its points in turn (a killed run must have reached the same points, in the same order,
// as a run that was not killed). Once the children the killed run left behind have ended, the run
// lock must be free. Then the follow-up:
//   rerun    the same update runs again where the killed one left the appliance: it must end
//            with 0 and leave the new release whole;
//   recover  "updater --recover", as the appliance's start-up scripts run it, must end with 0 and
//            leave a whole release (old or new), writing nothing where the killed run had closed
//            its journal; then an update that fails and is rolled back runs, and must leave that
//            same release whole: the old one, or the new one awaiting its boot (the killed run
//            had finished, or the repair completed it), its archive, extras and staged BIOS
//            image back in place.
// A whole release: the old release's boot files, which verify, with nothing placed on the target
// volume and no BIOS image staged; or the new release's, which verify, the BIOS image staged when
// the path stages one, and the root archive placed with its checksum line, which verifies, and the
// extras beside it. After the follow-up /tmp/bootmnt and /tmpRoot must not be mounted, the run
// lock must be free, the factory partition untouched or holding only the update's files, and the
// journal closed. After a repair, and after an update, the backup directory must be gone and
// nothing left of the interrupted writes beside the boot files or the journal; after an update,
// nothing on the factory partition either, and its EFI loader must verify (a kill between the
// loader and its checksum file leaves the loader whole without its line: the next update
// installs it again).
//
// The paths:
//   update        a successful update, its root archive decompressed onto the target volume;
//   rollback      an update whose root archive cannot be placed, so that the boot media are rolled
//                 back: killed at its points from where it parts from the successful update;
//   factory-bios  a running build (3000) below the factory partition's and the BIOS's thresholds,
//                 updated from the installer environment: the EFI loader is installed on the
//                 factory partition and the BIOS image staged on the boot partition;
//   move          a target volume too small to decompress onto: the archive is moved there.
//
// Each series prints a table of its points. By default a series runs a fixed subset of about
// ten points, spread evenly (one, from the middle, in the Release and sanitizer builds); a
// failing point prints the command that runs it alone. The flags, after the test program:
//   --all        every point          --point N    point N alone
//   --stride N   every Nth point      --offset K   from the Kth (counted from 0)
//
//   appliance-run -- update_kill_rehearsal_test [--gtest_filter=*update_rerun] [--all]
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/kill_points.h"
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
using testing_support::Shorten;

namespace {

const std::string kWorkDir = "/tmp/kill-rehearsal";
const std::string kPointLog = kWorkDir + "/points";
const std::string kUpdater = std::string(VELA_BINARY_DIR) + "/updater";
constexpr char kVolume[] = "/volume1";
constexpr char kSystemPartition[] = "/dev/md0";
constexpr char kRunningVersion[] = "/etc.defaults/VERSION";
// The exit status of an update whose payload cannot be placed (rolled back).
constexpr int kPayloadFailed = 26;

// About how many points a series runs by default.
#ifndef VELA_REHEARSAL_POINTS
#define VELA_REHEARSAL_POINTS 10
#endif

// One path through the update.
struct UpdatePath {
    const char *name;
    long runningBuild;        // the running release's build number; 0: the sandbox's own
    bool installer;           // run from the installer environment (no /initrd)
    unsigned long volumeKib;  // the target volume's size
    bool killFailing;         // the failing update is killed (its rollback), from where it parts
    std::vector<std::string> failingOptions;  // what makes the failing update fail on this path
};

const UpdatePath kUpdatePaths[] = {
    {"update", 0, false, 128 * 1024, false, {}},
    {"rollback", 0, false, 128 * 1024, true, {}},
    {"factory_bios", 3000, true, 128 * 1024, false, {}},
    // Too small for the decompression's room: the archive is moved. The failing update is made to
    // decompress (-x) its archive that does not decompress.
    {"move", 0, false, 8 * 1024, false, {"-x"}},
};

enum class FollowUp { kRerun, kRecover };

struct SeriesCase {
    const UpdatePath *path;
    FollowUp followUp;
};

// How GoogleTest shows a series.
void PrintTo(const SeriesCase &series, std::ostream *out) {
    *out << series.path->name << (series.followUp == FollowUp::kRerun ? ", rerun" : ", recover");
}

std::string CaseName(const ::testing::TestParamInfo<SeriesCase> &info) {
    return std::string(info.param.path->name) +
           (info.param.followUp == FollowUp::kRerun ? "_rerun" : "_recover");
}

std::vector<SeriesCase> AllSeries() {
    std::vector<SeriesCase> series;
    for (const UpdatePath &path : kUpdatePaths) {
        series.push_back({&path, FollowUp::kRerun});
        series.push_back({&path, FollowUp::kRecover});
    }
    return series;
}

// One row of a series' table.
struct PointRow {
    long number = 0;
    std::string name;
    std::string afterKill;  // the release the kill left, with the mounts it left
    std::string followUp;   // what the follow-up did and left
    std::string problems;   // why the point fails; empty when it passes
};

class KillRehearsal : public ::testing::TestWithParam<SeriesCase> {
  protected:
    static void SetUpTestSuite() { updates_ = testing_support::MakeRehearsalUpdates(kWorkDir); }
    static void TearDownTestSuite() {
        counts_.clear();
        testing_support::RemoveTree(kWorkDir);
    }

    void SetUp() override {
        ASSERT_NE(getenv("APPLIANCE_SLEEP_SHIM"), nullptr);
        ASSERT_NE(getenv("APPLIANCE_START_KILL_SHIM"), nullptr);
        path_ = GetParam().path;
        selection_ = testing_support::ReadPointSelection(VELA_REHEARSAL_POINTS);
        installCount_ = boot_test::InstallCount();
        if (path_->runningBuild != 0) {
            ASSERT_EQ(testing_support::RunShell("sed -i 's/^buildnumber=.*/buildnumber=\"" +
                                                std::to_string(path_->runningBuild) + "\"/' " +
                                                kRunningVersion),
                      0);
        }
        if (!path_->installer) {
            testing_support::WriteFile("/initrd", "");
        }
        volume_ = testing_support::ScopedMount::Tmpfs(kVolume, path_->volumeKib);
        ASSERT_TRUE(volume_->mounted());
    }

    void TearDown() override {
        testing_support::RestartAppliance(installCount_);
        testing_support::RemoveTree(testing_support::kJournalDir);
        systemPartition_.reset();
        volume_.reset();
        testing_support::RemoveTree(testing_support::kRehearsalUpdateDir);
        unlink("/initrd");
    }

    // The appliance as before any run: restarted, the old release on the boot partition, nothing
    // of the update's on the factory partition, no journal (nor its directory, which the first
    // update makes), an empty target volume, a fresh system partition, `update` unpacked.
    void PrepareAppliance(const std::string &update) {
        testing_support::RestartAppliance(installCount_);
        testing_support::RemoveTree(testing_support::kJournalDir);
        testing_support::SeedBootPartition(updates_.oldRelease);
        testing_support::ClearFactoryPartition();
        testing_support::EmptyDirectory(kVolume);
        systemPartition_.reset();
        systemPartition_ = std::make_unique<testing_support::ScopedBlockDevice>(kSystemPartition,
                                                                                64 << 20, "ext2");
        ASSERT_TRUE(systemPartition_->ok());
        testing_support::PlaceUpdate(update);
        testing_support::ClearSyslog();
    }

    std::vector<std::string> UpdateCommand(bool failing) const {
        std::vector<std::string> argv = {testing_support::kRehearsalUpdateProgram};
        if (failing) {
            argv.insert(argv.end(), path_->failingOptions.begin(), path_->failingOptions.end());
        }
        return argv;
    }

    // Runs the update in /tmp/update under the shim, killed at point `killAt` (0: not killed).
    RunOutcome RunUpdate(bool failing, long killAt) {
        testing_support::ShimRun run;
        run.argv = UpdateCommand(failing);
        run.log = kPointLog;
        run.killAt = killAt;
        run.watched = testing_support::UpdaterChangePaths(kVolume);
        run.progress = testing_support::kProgressFile;
        return testing_support::RunUnderShim(run);
    }

    ApplianceState ReadState() const { return testing_support::ReadAppliance(kVolume); }

    // The points of an uninterrupted run of the good or the failing update, each start named with
    // the program its child started. The good one's release is the new one, kept in newRelease_;
    // oldRelease_ is what both start from. Counted once for both follow-ups of a path.
    std::vector<KillPoint> CountPoints(bool failing) {
        const std::string key = std::string(path_->name) + (failing ? " failing" : " good");
        auto counted = counts_.find(key);
        if (counted == counts_.end()) {
            Counted count;
            PrepareAppliance(failing ? updates_.failing : updates_.good);
            count.before = ReadState();
            const RunOutcome run = RunUpdate(failing, 0);
            EXPECT_TRUE(ExitedWith(run, failing ? kPayloadFailed : 0))
                << key << " update: " << ExitText(run) << "\n"
                << run.output;
            count.after = ReadState();
            count.points = testing_support::ReadPointLog(kPointLog).points;
            for (const KillPoint &point : count.points) {
                EXPECT_NE(point.name, "fork (no program)") << "point " << point.number;
            }
            counted = counts_.emplace(key, std::move(count)).first;
        }
        oldRelease_ = counted->second.before;
        if (!failing) {
            newRelease_ = counted->second.after;
        }
        return counted->second.points;
    }

    // What has run since the kill, for what must be left beside the release.
    enum class Since {
        kNothingToRepair,  // --recover, which found the journal closed: nothing is asked of it
        kRepair,           // --recover, which repaired: the backup directory removed, nothing left
                           // of the interrupted writes on the boot partition or beside the journal
        kUpdate,           // an update run to its end: besides, the factory partition's EFI loader
                           // verifies, and nothing is left of any interrupted write
    };

    // Whether the appliance is whole on `release` ("old", "new", or "" for either); what is not,
    // added to `problems`.
    std::string CheckRelease(const std::string &when, const std::string &release, Since since,
                             std::string *problems) const {
        const ApplianceState now = ReadState();
        const ReleaseVerdict verdict = JudgeRelease(now, oldRelease_, newRelease_);
        if (verdict.release.empty() || (!release.empty() && verdict.release != release)) {
            *problems += when + ": not " + (release.empty() ? "whole" : release) + " (" +
                         verdict.text + ")" + "; ";
        }
        if (!verdict.factoryWhole || (since == Since::kUpdate && !verdict.factoryVerifies)) {
            *problems += when + ": factory partition: " + verdict.factory + "; ";
        }
        if (since == Since::kNothingToRepair) {
            return verdict.text;
        }
        if (now.backup) {
            *problems += when + ": the backup directory is left; ";
        }
        for (const std::string &leftover : now.leftovers) {
            if (since == Since::kUpdate || leftover.rfind("factory:", 0) != 0) {
                *problems += when + ": " + leftover + " is left; ";
            }
        }
        return verdict.text;
    }

    // What the follow-up must leave beside the release.
    static void CheckLeftovers(std::string *problems) {
        for (const char *dir : {vela::platform::kBootMountPoint, updater::kTmpRootPath}) {
            if (testing_support::IsMountPoint(dir)) {
                *problems += std::string(dir) + " left mounted; ";
            }
        }
        if (!testing_support::RunLockFree()) {
            *problems += "run lock held; ";
        }
        const std::string journal = testing_support::UnfinishedJournal();
        if (!journal.empty()) {
            *problems += "journal not closed (" + journal + "); ";
        }
    }

    // The follow-up of a kill: the good update run again.
    std::string Rerun(bool reunpack, std::string *problems) {
        if (reunpack) {
            testing_support::PlaceUpdate(updates_.good);
        }
        const RunOutcome run = testing_support::RunProgram(UpdateCommand(false));
        if (!ExitedWith(run, 0)) {
            *problems += "rerun ended with " + ExitText(run) + "; ";
        }
        return "rerun " + ExitText(run) + ": " +
               CheckRelease("after the rerun", "new", Since::kUpdate, problems);
    }

    // The follow-up of a kill: the repair, then the failing update. Where the killed run had
    // finished (its journal closed), there is nothing to repair: --recover writes nothing. The
    // failing update must leave the release the repair left: the old one, or the new one awaiting
    // its boot.
    std::string RecoverThenFail(std::string *problems) {
        const bool nothingToRepair = testing_support::UnfinishedJournal().empty();
        const std::string logBefore = testing_support::ReadFile(testing_support::kUpdateLog);
        const bool progressBeforeExists =
            testing_support::PathExists(testing_support::kProgressFile);
        const std::string progressBefore =
            testing_support::ReadFile(testing_support::kProgressFile);
        const RunOutcome recover = testing_support::RunProgram({kUpdater, "--recover"});
        if (!ExitedWith(recover, 0)) {
            *problems += "--recover ended with " + ExitText(recover) + "; ";
        }
        if (nothingToRepair &&
            (testing_support::ReadFile(testing_support::kUpdateLog) != logBefore ||
             testing_support::PathExists(testing_support::kProgressFile) != progressBeforeExists ||
             testing_support::ReadFile(testing_support::kProgressFile) != progressBefore)) {
            *problems += "--recover wrote where nothing needed repair; ";
        }
        const std::string repaired =
            CheckRelease("after --recover", "",
                         nothingToRepair ? Since::kNothingToRepair : Since::kRepair, problems);
        const std::string said = "--recover " + ExitText(recover) +
                                 (nothingToRepair ? " (nothing to repair): " : ": ") + repaired;
        testing_support::PlaceUpdate(updates_.failing);
        const RunOutcome failing = testing_support::RunProgram(UpdateCommand(true));
        if (!ExitedWith(failing, kPayloadFailed)) {
            *problems += "the failing update ended with " + ExitText(failing) + "; ";
        }
        const std::string expected = repaired == "new" ? "new" : "old";
        return said + "; failing " + ExitText(failing) + ": " +
               CheckRelease("after the failing update", expected, Since::kUpdate, problems);
    }

    // Kills a run at point `number` of `counted` (the points of its uninterrupted run), records
    // what it left and runs the follow-up.
    PointRow RunPoint(bool failing, const std::vector<KillPoint> &counted, long number) {
        PointRow row;
        row.number = number;
        row.name = counted[static_cast<size_t>(number - 1)].name;
        PrepareAppliance(failing ? updates_.failing : updates_.good);
        const std::set<pid_t> before = testing_support::ChildrenOfInit();
        const RunOutcome run = RunUpdate(failing, number);
        // The children of earlier starts name theirs before they start their programs, so all are
        // named once they have ended.
        if (!testing_support::WaitForOrphans(before)) {
            row.problems += "children outlived the limit; ";
        }
        const PointLog log = testing_support::ReadPointLog(kPointLog);
        const size_t same = testing_support::FirstDifference(log.points, counted);
        if (!WIFSIGNALED(run.status) || WTERMSIG(run.status) != SIGKILL || log.killedAt != number) {
            row.problems += "not killed there (" + ExitText(run) + "); ";
        } else if (log.points.size() != static_cast<size_t>(number) || same != log.points.size()) {
            row.problems += "other points: point " + std::to_string(same + 1) + " was " +
                            (same < log.points.size() ? log.points[same].name : "missing") + "; ";
        }
        const ReleaseVerdict left = JudgeRelease(ReadState(), oldRelease_, newRelease_);
        row.afterKill = left.text;
        for (const char *dir : {vela::platform::kBootMountPoint, updater::kTmpRootPath}) {
            if (testing_support::IsMountPoint(dir)) {
                row.afterKill += std::string(", ") + dir + " mounted";
            }
        }
        if (!testing_support::RunLockFree()) {
            row.problems += "run lock held after the kill; ";
            row.followUp = "not run";
            return row;
        }
        // A boot lock left taken would make the follow-up wait for ever; the kernel gives it
        // back when its holder dies.
        if (boot_test::BootSemValue() == 0) {
            row.problems += "boot lock held after the kill; ";
            semctl(boot_test::BootSemId(), 0, SETVAL, 1);
        }
        row.followUp = GetParam().followUp == FollowUp::kRerun ? Rerun(failing, &row.problems)
                                                               : RecoverThenFail(&row.problems);
        CheckLeftovers(&row.problems);
        return row;
    }

    void PrintTable(const std::vector<PointRow> &rows, size_t candidates, double seconds) const {
        printf("\n%s series: %zu of %zu kill points (%s), %.0f s\n",
               testing_support::CurrentTestName().c_str(), rows.size(), candidates,
               selection_.For(candidates).Describe().c_str(), seconds);
        printf("%5s  %-56s  %-44s  %s\n", "point", "what the updater had just done",
               "what the kill left", "what the follow-up did and left");
        for (const PointRow &row : rows) {
            printf("%5ld  %-56s  %-44s  %s%s\n", row.number, Shorten(row.name, 56).c_str(),
                   row.afterKill.c_str(), row.followUp.c_str(),
                   row.problems.empty() ? "" : ("  FAILS: " + row.problems).c_str());
        }
        fflush(stdout);
    }

    // Runs the chosen points of the series: those of the killed update's run from where it parts
    // from the good update's (the rollback path), or all of them.
    void RunSeries() {
        const std::vector<KillPoint> good = CountPoints(false);
        ASSERT_FALSE(good.empty());
        std::vector<KillPoint> counted = good;
        size_t first = 0;
        if (path_->killFailing) {
            counted = CountPoints(true);
            first = testing_support::FirstDifference(counted, good);
            ASSERT_LT(first, counted.size());
        }
        const auto began = std::chrono::steady_clock::now();
        const testing_support::PointSelection selection = selection_.For(counted.size() - first);
        std::vector<PointRow> rows;
        for (size_t i = first; i < counted.size(); ++i) {
            if (selection.Chosen(i - first, counted[i].number)) {
                rows.push_back(RunPoint(path_->killFailing, counted, counted[i].number));
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        PrintTable(rows, counted.size() - first, took.count());
        for (const PointRow &row : rows) {
            EXPECT_TRUE(row.problems.empty())
                << "killed at point " << row.number << " (" << row.name << "): " << row.problems
                << testing_support::RunItAlone(row.number);
        }
    }

    // An uninterrupted run: its points, and what the appliance held before and after it.
    struct Counted {
        std::vector<KillPoint> points;
        ApplianceState before;
        ApplianceState after;
    };

    static testing_support::RehearsalUpdates updates_;
    static std::map<std::string, Counted> counts_;
    const UpdatePath *path_ = nullptr;
    testing_support::PointSelection selection_;
    long installCount_ = 0;
    testing_support::ScopedFileRestore runningVersion_{kRunningVersion};
    std::unique_ptr<testing_support::ScopedMount> volume_;
    std::unique_ptr<testing_support::ScopedBlockDevice> systemPartition_;
    ApplianceState oldRelease_;
    ApplianceState newRelease_;
};

testing_support::RehearsalUpdates KillRehearsal::updates_;
std::map<std::string, KillRehearsal::Counted> KillRehearsal::counts_;

TEST_P(KillRehearsal, KilledAtEachPointEndsOnAWholeRelease) {
    RunSeries();
}

INSTANTIATE_TEST_SUITE_P(Paths, KillRehearsal, ::testing::ValuesIn(AllSeries()), CaseName);

}  // namespace
