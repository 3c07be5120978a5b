// The sandbox's start-kill shim, preloaded into a probe that starts children and changes files the
// ways the updater does: every start is counted and named with the program its child started, and
// a program killed at a start has named that start, and every one before it, by the time it is
// dead. With watched paths, each change the probe makes there is a point of its own, named alike
// in every run, and the probe dies just after the change it is killed at (cutting the power first
// when asked).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/appliance.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The probe's starts, and the program each one names.
struct ProbeStart {
    const char *word;
    const char *program;
};
const ProbeStart kStarts[] = {
    {"shell:exit 0", "/bin/sh -c -- exit 0"},
    {"program:/bin/true", "/bin/true"},
    {"ends-with-parent:exit 0", "/bin/sh -c -- exit 0"},
};
constexpr long kStartCount = static_cast<long>(sizeof(kStarts) / sizeof(kStarts[0]));

// The probe program beside this test.
std::string ProbePath() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/')) + "/start_kill_probe";
}

// A run of the probe: its wait status and the lines of its point log.
struct ProbeRun {
    int status = -1;
    std::vector<std::string> log;
};

// What the shim is told besides the kill point.
struct ShimSettings {
    std::string watch;     // $APPLIANCE_KILL_WATCH; empty: not set
    std::string progress;  // $APPLIANCE_KILL_PROGRESS
    std::string powerCut;  // $APPLIANCE_POWER_CUT
};

// Runs the probe over `steps` with the shim preloaded, killed just after point `killAt` (0: it
// only counts).
ProbeRun RunProbe(const std::vector<std::string> &steps, long killAt,
                  const ShimSettings &settings = {}) {
    const TempDir dir;
    const std::string log = dir / "starts";
    const std::string probe = ProbePath();
    const char *inherited = getenv("LD_PRELOAD");
    const std::string preload = std::string(inherited != nullptr ? inherited : "") + ":" +
                                getenv("APPLIANCE_START_KILL_SHIM");
    const std::string killAtText = std::to_string(killAt);
    std::vector<char *> argv = {const_cast<char *>(probe.c_str())};
    for (const std::string &step : steps) {
        argv.push_back(const_cast<char *>(step.c_str()));
    }
    argv.push_back(nullptr);
    ProbeRun run;
    const pid_t child = fork();
    if (child == 0) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("APPLIANCE_START_LOG", log.c_str(), 1);
        setenv("APPLIANCE_KILL_AT", killAtText.c_str(), 1);
        if (!settings.watch.empty()) {
            setenv("APPLIANCE_KILL_WATCH", settings.watch.c_str(), 1);
        }
        if (!settings.progress.empty()) {
            setenv("APPLIANCE_KILL_PROGRESS", settings.progress.c_str(), 1);
        }
        if (!settings.powerCut.empty()) {
            setenv("APPLIANCE_POWER_CUT", settings.powerCut.c_str(), 1);
        }
        execv(probe.c_str(), argv.data());
        _exit(127);
    }
    if (child < 0 || waitpid(child, &run.status, 0) != child) {
        ADD_FAILURE() << "the probe did not run";
        return run;
    }
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        run.log.push_back(line);
    }
    return run;
}

// The probe over every start of kStarts.
ProbeRun RunStartsProbe(long killAt) {
    std::vector<std::string> steps;
    for (const ProbeStart &start : kStarts) {
        steps.push_back(start.word);
    }
    return RunProbe(steps, killAt);
}

// How many lines of `log`, up to (not including) line `end`, begin with `prefix`.
size_t CountLines(const std::vector<std::string> &log, size_t end, const std::string &prefix) {
    size_t count = 0;
    for (size_t i = 0; i < end && i < log.size(); ++i) {
        count += log[i].rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(StartKillShim, CountsEveryStartNamedWithItsProgram) {
    const ProbeRun run = RunStartsProbe(0);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.log.size(), 2 * static_cast<size_t>(kStartCount));
    for (long n = 1; n <= kStartCount; ++n) {
        SCOPED_TRACE("start " + std::to_string(n));
        const std::string number = std::to_string(n) + " ";
        EXPECT_EQ(CountLines(run.log, run.log.size(), number + "fork "), 1U);
        EXPECT_EQ(CountLines(run.log, run.log.size(), number + "exec "), 1U);
        EXPECT_EQ(CountLines(run.log, run.log.size(), number + "exec " + kStarts[n - 1].program),
                  1U);
    }
}

// At each start, also at one whose child dies with its parent before its own child names the
// start: the program dies there, and its log names that start and each one before it.
TEST(StartKillShim, KilledAtAStartNamesItBeforeTheKill) {
    for (long killAt = 1; killAt <= kStartCount; ++killAt) {
        SCOPED_TRACE("killed after start " + std::to_string(killAt));
        const ProbeRun run = RunStartsProbe(killAt);
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
        ASSERT_FALSE(run.log.empty());
        const size_t last = run.log.size() - 1;
        EXPECT_EQ(run.log[last].rfind(std::to_string(killAt) + " killed ", 0), 0U) << run.log[last];
        for (long n = 1; n <= kStartCount; ++n) {
            const std::string named = std::to_string(n) + " exec " + kStarts[n - 1].program;
            EXPECT_EQ(CountLines(run.log, last, named), n <= killAt ? 1U : 0U) << named;
            EXPECT_EQ(CountLines(run.log, last, std::to_string(n) + " fork "),
                      n <= killAt ? 1U : 0U);
        }
    }
}

// The changes of the probe's steps under a watched directory, in order, and what each is named:
// the change, what it acted on, and how often that change was made so far.
class WatchedChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(watched_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(mountDir_.c_str(), 0755), 0);
    }

    std::vector<std::string> Steps() const {
        return {"write:" + In("written"),
                "write:" + outside_ / "not-watched",
                "stream:" + In("streamed"),
                "program:/bin/true",
                "replace:" + In("replaced"),
                "rename:" + In("written") + ":" + In("renamed"),
                "unlink:" + In("renamed"),
                "mkdir:" + In("dir"),
                "rmdir:" + In("dir"),
                "progress:" + Progress() + ":P:40:",
                "progress-beside-child:" + Progress() + ":C:7:",
                "progress:" + Progress() + ":R:0:",
                "mount:" + mountDir_};
    }

    // The names of the points the steps make, in order.
    std::vector<std::string> Names() const {
        return {"open " + In("written") + " #1",
                "write " + In("written") + " #1",
                "fsync " + In("written") + " #1",
                "open " + In("streamed") + " #1",
                "write " + In("streamed") + " #1",
                "exec /bin/true",
                "open " + In("replaced.XXXXXX") + " #1",
                "write " + In("replaced.XXXXXX") + " #1",
                "fsync " + In("replaced.XXXXXX") + " #1",
                "rename " + In("replaced.XXXXXX") + " " + In("replaced") + " #1",
                "rename " + In("written") + " " + In("renamed") + " #1",
                "unlink " + In("renamed") + " #1",
                "mkdir " + In("dir") + " #1",
                "rmdir " + In("dir") + " #1",
                "open " + Progress() + " #1",
                "write " + Progress() + " P:40 #1",
                "exec (no program)",
                "write " + Progress() + " R:0 #1",
                "mount probe " + mountDir_ + " #1",
                "umount " + mountDir_ + " #1"};
    }

    std::string In(const std::string &name) const { return watched_ + "/" + name; }
    std::string Progress() const { return outside_ / "progress"; }

    ShimSettings Settings() const { return {watched_ + ":" + mountDir_, Progress(), ""}; }

    // The points of `run` by name, each start named by its program ("exec (no program)" when its
    // child started none), up to the kill.
    static std::vector<std::string> PointNames(const ProbeRun &run) {
        std::vector<std::string> names;
        for (const std::string &line : run.log) {
            std::istringstream fields(line);
            long number = 0;
            std::string kind;
            fields >> number >> kind;
            std::string rest;
            std::getline(fields, rest);
            if (number < 1 || kind == "killed" || kind == "cut") {
                continue;
            }
            // A child may name its start before its parent has logged the fork.
            if (names.size() < static_cast<size_t>(number)) {
                names.resize(static_cast<size_t>(number), "exec (no program)");
            }
            if (kind != "fork") {
                names[static_cast<size_t>(number) - 1] = kind + rest;
            }
        }
        return names;
    }

    const TempDir outside_;
    const std::string watched_ = outside_ / "watched";
    const std::string mountDir_ = outside_ / "mnt";
};

TEST_F(WatchedChanges, EachChangeIsAPointNamedAlikeInEveryRun) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        std::filesystem::remove_all(Progress());
        std::filesystem::remove(In("replaced"));
        const ProbeRun probe = RunProbe(Steps(), 0, Settings());
        ASSERT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0) << probe.status;
        EXPECT_EQ(PointNames(probe), Names());
    }
}

// Without watched paths only the starts are points, as they always were.
TEST_F(WatchedChanges, WithoutWatchedPathsOnlyStartsArePoints) {
    const ProbeRun probe = RunProbe(Steps(), 0);
    ASSERT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0) << probe.status;
    EXPECT_EQ(PointNames(probe), (std::vector<std::string>{"exec /bin/true", "exec (no program)"}));
}

// Killed at each change, the probe dies just after it: the change is made, nothing after it.
// At the first write of a file, only that write has reached it.
TEST_F(WatchedChanges, KilledAtAChangeDiesJustAfterIt) {
    const std::vector<std::string> names = Names();
    for (const auto &[number, check] :
         std::vector<std::pair<long, std::string>>{{1, ""}, {2, "ab"}, {3, "abcd"}}) {
        SCOPED_TRACE("killed at point " + std::to_string(number));
        std::filesystem::remove(In("written"));
        const ProbeRun probe = RunProbe(Steps(), number, Settings());
        ASSERT_TRUE(WIFSIGNALED(probe.status) && WTERMSIG(probe.status) == SIGKILL) << probe.status;
        EXPECT_EQ(ReadFile(In("written")), check);
        EXPECT_EQ(probe.log.back().rfind(std::to_string(number) + " killed ", 0), 0U)
            << probe.log.back();
        const std::vector<std::string> reached = PointNames(probe);
        EXPECT_EQ(reached, std::vector<std::string>(names.begin(), names.begin() + number));
    }
    const long renamed = 11;
    ASSERT_EQ(names[renamed - 1], "rename " + In("written") + " " + In("renamed") + " #1");
    const ProbeRun probe = RunProbe(Steps(), renamed, Settings());
    ASSERT_TRUE(WIFSIGNALED(probe.status) && WTERMSIG(probe.status) == SIGKILL) << probe.status;
    EXPECT_TRUE(PathExists(In("renamed")));
    EXPECT_FALSE(PathExists(In("dir")));
}

// With a power-cut control file named, the probe writes "cut" to it just before it dies, and the
// log says so.
TEST_F(WatchedChanges, KilledWithAPowerCutCutsThePowerFirst) {
    const std::string control = outside_ / "power";
    testing_support::WriteFile(control, "");
    ShimSettings settings = Settings();
    settings.powerCut = control;
    const ProbeRun probe = RunProbe(Steps(), 5, settings);
    ASSERT_TRUE(WIFSIGNALED(probe.status) && WTERMSIG(probe.status) == SIGKILL) << probe.status;
    EXPECT_EQ(ReadFile(control), "cut\n");
    ASSERT_GE(probe.log.size(), 2U);
    EXPECT_EQ(probe.log[probe.log.size() - 2], "5 cut");
    EXPECT_EQ(probe.log.back().rfind("5 killed ", 0), 0U);
}

}  // namespace
