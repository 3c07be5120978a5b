// The rehearsals' runs: a program run under the sandbox's start-kill shim (killed at a chosen kill
// point, the power cut there when asked), the point log it leaves, the children a killed run leaves
// behind, which points of a series a rehearsal runs, and how its table shows them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// One kill point of a run, as the shim logged it.
struct KillPoint {
    long number = 0;
    // "exec <program> <args>" for a child-process start ("fork (no program)" when its child
    // started none); "<call> <what> #<k>" for a change ("umount /tmp/bootmnt #2").
    std::string name;
    bool start = false;
};

// What the shim logged of one run.
struct PointLog {
    std::vector<KillPoint> points;
    long killedAt = 0;  // the point after which the run was killed; 0 when it was not
    bool cut = false;   // the power was cut there
};

// Reads the point log at `path`.
PointLog ReadPointLog(const std::string &path);

// The index of the first point at which `a` and `b` differ by name; the length of the shorter one
// when it is the beginning of the other.
size_t FirstDifference(const std::vector<KillPoint> &a, const std::vector<KillPoint> &b);

// Whether the point is where a run syncs: a sync call of its own, or the first point after it
// started the sync program (which it waits for).
bool IsSyncPoint(const std::vector<KillPoint> &points, size_t index);

// A run of a program under the start-kill shim.
struct ShimRun {
    std::vector<std::string> argv;     // the program (absolute) and its arguments
    std::string log;                   // the point log, written afresh
    long killAt = 0;                   // 0: the program runs to its end
    std::vector<std::string> watched;  // paths whose changes are points (none: starts only)
    std::string progress;              // the progress file, whose writes are points
    std::string powerCut;              // the power-cut control file, cut at the kill; or empty
};

// What became of a run.
struct RunOutcome {
    int status = -1;     // its wait status
    bool hung = false;   // it did not end within the limit and was killed
    std::string output;  // what it wrote to standard output and standard error
};

// Runs `run` from "/" with the sleep shim (the fixed pauses return at once) and the start-kill
// shim preloaded, standard input on /dev/null. A run that takes longer than `limit` is killed.
RunOutcome RunUnderShim(const ShimRun &run, std::chrono::seconds limit = std::chrono::seconds(300));

// Runs the program `argv` from "/" to its end with the sleep shim (standard input on /dev/null).
RunOutcome RunProgram(const std::vector<std::string> &argv,
                      std::chrono::seconds limit = std::chrono::seconds(300));

// The processes whose parent is the sandbox's first process: orphans end up there.
std::set<pid_t> ChildrenOfInit();
// Waits until the children that a killed run left behind (and theirs) have ended: those not in
// `before`. False when some were still running after `limit`; those are killed.
bool WaitForOrphans(const std::set<pid_t> &before,
                    std::chrono::seconds limit = std::chrono::seconds(120));

// Which points of a series a rehearsal runs, from its command line:
//   --all       every point
//   --point N   only point N (its number in the run's log), for rerunning one alone
//   --stride N  every Nth point of the series, from --offset K (counted from 0)
// Without them, about `target` points spread evenly over the series (every Nth, from the middle
// of the first N): the same points on every run of the same program.
struct PointSelection {
    bool all = false;
    long only = 0;    // a point number; 0: the stride decides
    int stride = 0;   // 0: from the target
    int offset = -1;  // -1: the middle of the stride
    int target = 1;

    // The selection for a series of `candidates` points: its stride and offset fixed.
    PointSelection For(size_t candidates) const;
    // Whether the point numbered `number`, the `index`th of the series' candidates, runs.
    bool Chosen(size_t index, long number) const;
    // The options that chose these points, as the table shows them.
    std::string Describe() const;
};
PointSelection ReadPointSelection(int target);

// The command that runs point `number` of the test `test` (a GoogleTest name) of this test program
// alone in the sandbox.
std::string RerunCommand(const std::string &test, long number);

// The running test's full GoogleTest name ("Suite/Param.Name/Case"), as a table heads its series.
std::string CurrentTestName();
// The line a failing point's message ends with: "\n  run it alone: " and the command that reruns
// point `number` of the running test alone.
std::string RunItAlone(long number);

// How a run ended, as a table shows it: "HUNG", "signal <n>" or its exit status.
std::string ExitText(const RunOutcome &run);
// Whether the run exited, within the limit, with `status`.
bool ExitedWith(const RunOutcome &run, int status);
// `text` cut to `width` characters, the cut marked with "...".
std::string Shorten(const std::string &text, size_t width);

}  // namespace testing_support
