// The rehearsals' runs under the start-kill shim, their point logs, orphans and point selection.
#include "support/kill_points.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support/appliance.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// kNoProgram names a fork whose child started no program; IsSyncPoint compares against
// kSyncProgram.
constexpr char kNoProgram[] = "fork (no program)";
constexpr char kSyncProgram[] = "exec /bin/sync";

// Joins `words` with ':'.
std::string PathList(const std::vector<std::string> &words) {
    std::string list;
    for (const std::string &word : words) {
        // Example: {"/a", "/b"} gives "/a:/b"; an empty list gives "".
        list += (list.empty() ? "" : ":") + word;
    }
    return list;
}

// The test program's own arguments (GoogleTest leaves those it does not know alone).
std::vector<std::string> CommandLine() {
    std::vector<std::string> words;
    std::istringstream in(ReadFile("/proc/self/cmdline"));
    // /proc/self/cmdline ends each argument with a NUL byte, so each getline yields one argument
    // and no trailing empty word.
    for (std::string word; std::getline(in, word, '\0');) {
        words.push_back(word);
    }
    return words;
}

std::string SelfPath() {
    std::error_code error;
    // On failure the error code is set and an empty path is returned, so SelfPath gives "".
    return fs::read_symlink("/proc/self/exe", error).string();
}

// Runs `argv` from "/" with `environment` added, its output collected in a file (children it
// leaves behind may go on writing there); see RunUnderShim.
RunOutcome Run(const std::vector<std::string> &argv,
               const std::vector<std::pair<std::string, std::string>> &environment,
               std::chrono::seconds limit) {
    RunOutcome run;
    char outputPath[] = "/tmp/run-output.XXXXXX";
    // One temporary file receives both standard output and standard error of the child.
    const int output = mkstemp(outputPath);
    if (argv.empty() || output < 0) {
        ADD_FAILURE() << "cannot start " << (argv.empty() ? "nothing" : argv[0]);
        return run;
    }
    // The pointers alias argv's strings, which stay alive in the child's copy of memory until
    // execv.
    std::vector<char *> args;
    for (const std::string &word : argv) {
        args.push_back(const_cast<char *>(word.c_str()));
    }
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(output, 1);
        dup2(output, 2);
        // Exit status 126 marks a failed chdir, and 127 below marks a failed execv, so the caller
        // can tell them apart in run.status.
        if (chdir("/") != 0) {
            _exit(126);
        }
        for (const auto &[name, value] : environment) {
            // setenv changes only the child's environment, which execv passes on to the program.
            setenv(name.c_str(), value.c_str(), 1);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent closes its copy of the descriptor; after the wait, the file holds whatever had
    // been written to it by then.
    close(output);
    if (child < 0) {
        unlink(outputPath);
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polling with WNOHANG every 5 ms lets the deadline be enforced; on timeout only the direct
    // child is killed and then reaped, so status holds its kill signal.
    while (waitpid(child, &run.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.hung = true;
            kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.output = ReadFile(outputPath);
    unlink(outputPath);
    return run;
}

}  // namespace

// Each log line reads "<number> <kind> <rest>"; points are gathered in a map keyed by number, so
// they come out sorted by number with each number once.
PointLog ReadPointLog(const std::string &path) {
    std::map<long, KillPoint> points;
    PointLog log;
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        long number = 0;
        std::string kind;
        fields >> number >> kind;
        std::string rest;
        std::getline(fields, rest);
        // This drops the single space left between the kind and the rest.
        rest = rest.empty() ? rest : rest.substr(1);
        if (kind == "fork") {
            // emplace leaves an existing entry, while the exec branch overwrites one, so "3 fork"
            // and "3 exec /bin/sync" in either order give point 3 "exec /bin/sync".
            points.emplace(number, KillPoint{number, kNoProgram, true});
        } else if (kind == "exec") {
            points[number] = KillPoint{number, "exec " + rest, true};
        } else if (kind == "killed") {
            log.killedAt = number;
        } else if (kind == "cut") {
            log.cut = true;
        } else if (number > 0) {
            // For example, "5 umount /tmp/bootmnt #2" becomes the change point "umount
            // /tmp/bootmnt #2"; lines whose number is 0 or did not parse are dropped.
            points.emplace(number, KillPoint{number, kind + " " + rest, false});
        }
    }
    for (const auto &entry : points) {
        log.points.push_back(entry.second);
    }
    return log;
}

size_t FirstDifference(const std::vector<KillPoint> &a, const std::vector<KillPoint> &b) {
    size_t index = 0;
    // Only names are compared; the points' numbers may differ between the two runs.
    while (index < a.size() && index < b.size() && a[index].name == b[index].name) {
        ++index;
    }
    return index;
}

bool IsSyncPoint(const std::vector<KillPoint> &points, size_t index) {
    const std::string &name = points[index].name;
    // rfind(call, 0) == 0 is a prefix test; "sync #" matches only the bare sync call followed by
    // its count.
    for (const char *call : {"fsync ", "fdatasync ", "syncfs ", "sync #"}) {
        if (name.rfind(call, 0) == 0) {
            return true;
        }
    }
    if (index == 0) {
        return false;
    }
    const std::string &before = points[index - 1].name;
    // The sync program, started directly or as a shell line.
    return before == kSyncProgram || before.rfind(std::string(kSyncProgram) + " ", 0) == 0 ||
           before == "exec /bin/sh -c -- /bin/sync";
}

RunOutcome RunUnderShim(const ShimRun &run, std::chrono::seconds limit) {
    // Removing the old log keeps a log from an earlier run from being read as this one's.
    unlink(run.log.c_str());
    const char *inherited = getenv("LD_PRELOAD");
    // The two shims are appended after any inherited preload, separated by ':'; an unset inherited
    // value leaves a leading ':'.
    const std::string preload = std::string(inherited != nullptr ? inherited : "") + ":" +
                                getenv("APPLIANCE_SLEEP_SHIM") + ":" +
                                getenv("APPLIANCE_START_KILL_SHIM");
    std::vector<std::pair<std::string, std::string>> environment = {
        {"LD_PRELOAD", preload},
        {"APPLIANCE_START_LOG", run.log},
        {"APPLIANCE_KILL_AT", std::to_string(run.killAt)},
    };
    // The optional variables are added only when the run gives them.
    if (!run.watched.empty()) {
        environment.emplace_back("APPLIANCE_KILL_WATCH", PathList(run.watched));
    }
    if (!run.progress.empty()) {
        environment.emplace_back("APPLIANCE_KILL_PROGRESS", run.progress);
    }
    if (!run.powerCut.empty()) {
        environment.emplace_back("APPLIANCE_POWER_CUT", run.powerCut);
    }
    return Run(run.argv, environment, limit);
}

RunOutcome RunProgram(const std::vector<std::string> &argv, std::chrono::seconds limit) {
    const char *inherited = getenv("LD_PRELOAD");
    const std::string preload =
        std::string(inherited != nullptr ? inherited : "") + ":" + getenv("APPLIANCE_SLEEP_SHIM");
    return Run(argv, {{"LD_PRELOAD", preload}}, limit);
}

std::set<pid_t> ChildrenOfInit() {
    std::set<pid_t> children;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only directories with all-digit names under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile(entry.path() / "stat");
        // The command name in stat is parenthesized and may contain spaces or ')', so fields are
        // read after the last ')': the state, then the parent pid; a process that ended meanwhile
        // gives no ')' and is skipped.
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

bool WaitForOrphans(const std::set<pid_t> &before, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<pid_t> left;
        for (pid_t pid : ChildrenOfInit()) {
            // Processes already adopted before the run are ignored; the set is reread each round,
            // so orphans that appear during the wait count too.
            if (before.count(pid) == 0) {
                left.push_back(pid);
            }
        }
        if (left.empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Those still left are sent SIGKILL, and false returns without waiting for them to
            // end.
            for (pid_t pid : left) {
                kill(pid, SIGKILL);
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PointSelection PointSelection::For(size_t candidates) const {
    PointSelection fixed = *this;
    if (fixed.stride <= 0) {
        const size_t wanted = static_cast<size_t>(std::max(1, fixed.target));
        // The stride is the ceiling of candidates over target, at least 1: for 25 candidates and
        // target 10 it is 3, the offset becomes 1, and indices 1, 4, …, 22 give 8 points; 0
        // candidates give stride 1.
        fixed.stride = static_cast<int>(std::max<size_t>(1, (candidates + wanted - 1) / wanted));
    }
    if (fixed.offset < 0) {
        fixed.offset = fixed.stride / 2;
    }
    // A given offset past the stride wraps: --stride 4 --offset 6 becomes 2.
    fixed.offset %= fixed.stride;
    return fixed;
}

bool PointSelection::Chosen(size_t index, long number) const {
    // --point takes precedence over both --all and the stride.
    if (only != 0) {
        return number == only;
    }
    // With the stride and offset fixed by For, a candidate runs when its index modulo the stride
    // equals the offset.
    return all || static_cast<int>(index % static_cast<size_t>(std::max(1, stride))) == offset;
}

std::string PointSelection::Describe() const {
    if (only != 0) {
        return "--point " + std::to_string(only);
    }
    if (all) {
        return "--all";
    }
    return "every " + std::to_string(stride) + " from " + std::to_string(offset) +
           "; --all: every one";
}

PointSelection ReadPointSelection(int target) {
    PointSelection selection;
    selection.target = target;
    const std::vector<std::string> words = CommandLine();
    // Unknown words such as GoogleTest's own flags are skipped, a flag with no following value is
    // ignored, and a repeated flag overrides the earlier one.
    for (size_t i = 1; i < words.size(); ++i) {
        const bool hasValue = i + 1 < words.size();
        if (words[i] == "--all") {
            selection.all = true;
        } else if (words[i] == "--point" && hasValue) {
            // Values are clamped: --point and --stride below 1 become 1, and a negative --offset
            // becomes 0.
            selection.only = std::max(1L, atol(words[++i].c_str()));
        } else if (words[i] == "--stride" && hasValue) {
            selection.stride = std::max(1, atoi(words[++i].c_str()));
        } else if (words[i] == "--offset" && hasValue) {
            selection.offset = std::max(0, atoi(words[++i].c_str()));
        }
    }
    return selection;
}

std::string RerunCommand(const std::string &test, long number) {
    const std::string self = SelfPath();
    // The launcher is looked up in the sandbox directory beside the test program.
    const std::string dir = self.substr(0, self.rfind('/'));
    return dir + "/sandbox/appliance-run -- " + self + " --gtest_filter=" + test + " --point " +
           std::to_string(number);
}

std::string CurrentTestName() {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

std::string RunItAlone(long number) {
    return "\n  run it alone: " + RerunCommand(CurrentTestName(), number);
}

std::string ExitText(const RunOutcome &run) {
    if (run.hung) {
        return "HUNG";
    }
    // A hung run shows "HUNG" here rather than the signal it was killed with.
    if (WIFSIGNALED(run.status)) {
        return "signal " + std::to_string(WTERMSIG(run.status));
    }
    return std::to_string(WEXITSTATUS(run.status));
}

bool ExitedWith(const RunOutcome &run, int status) {
    return !run.hung && WIFEXITED(run.status) && WEXITSTATUS(run.status) == status;
}

std::string Shorten(const std::string &text, size_t width) {
    // For example, width 10 keeps the first 7 characters and adds "...", giving exactly 10.
    return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

}  // namespace testing_support
