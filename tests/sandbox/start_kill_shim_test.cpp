// The sandbox's start-kill shim, preloaded into a probe that starts children the ways the updater
// does: every start is counted and named with the program its child started, and a program killed
// at a start has named that start, and every one before it, by the time it is dead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/appliance.h"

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

// A run of the probe: its wait status and the lines of its start log.
struct ProbeRun {
    int status = -1;
    std::vector<std::string> log;
};

// Runs the probe over every start of kStarts with the shim preloaded, killed just after start
// `killAt` (0: it only counts).
ProbeRun RunProbe(long killAt) {
    const TempDir dir;
    const std::string log = dir / "starts";
    const std::string probe = ProbePath();
    const char *inherited = getenv("LD_PRELOAD");
    const std::string preload = std::string(inherited != nullptr ? inherited : "") + ":" +
                                getenv("APPLIANCE_START_KILL_SHIM");
    const std::string killAtText = std::to_string(killAt);
    std::vector<char *> argv = {const_cast<char *>(probe.c_str())};
    for (const ProbeStart &start : kStarts) {
        argv.push_back(const_cast<char *>(start.word));
    }
    argv.push_back(nullptr);
    ProbeRun run;
    const pid_t child = fork();
    if (child == 0) {
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("APPLIANCE_START_LOG", log.c_str(), 1);
        setenv("APPLIANCE_KILL_AT", killAtText.c_str(), 1);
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

// How many lines of `log`, up to (not including) line `end`, begin with `prefix`.
size_t CountLines(const std::vector<std::string> &log, size_t end, const std::string &prefix) {
    size_t count = 0;
    for (size_t i = 0; i < end && i < log.size(); ++i) {
        count += log[i].rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(StartKillShim, CountsEveryStartNamedWithItsProgram) {
    const ProbeRun run = RunProbe(0);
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
        const ProbeRun run = RunProbe(killAt);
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

}  // namespace
