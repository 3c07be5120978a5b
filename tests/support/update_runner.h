// The real updater program (or another of the project's programs) run inside the appliance sandbox
// as the appliance runs it: every progress line it writes recorded, its standard output and error
// (or, on a terminal of its own, everything the terminal shows) captured, a callback while it
// runs; the update directories it runs from made with the project's tools; programs held at their
// start.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The paths the program's tests share: the updater and the checksum tool as the build made them,
// the progress file and the update log it writes, the target
// volume, the update a test runs (copied afresh from the pristine one) and the release the
// appliance runs before it.
namespace program_paths {
inline const std::string kUpdater = std::string(VELA_BINARY_DIR) + "/updater";
inline const std::string kVelacksum = std::string(VELA_BINARY_DIR) + "/tools/velacksum";
inline constexpr char kProgress[] = "/tmp/update.progress";
inline constexpr char kUpdateLog[] = "/var/log/velaupdate.log";
inline constexpr char kVolume[] = "/volume1";
inline constexpr char kUpdateDir[] = "/tmp/update";
inline constexpr char kPristineUpdate[] = "/tmp/pristine-update";
inline constexpr char kOldRelease[] = "/tmp/old-release";
}  // namespace program_paths

// Makes the update directory `dir` with the source tree's tools/make-update-dir and the build's
// checksum tool, `options` (such as "--build 25556 --no-archive") before `dir`, its output
// discarded. Returns the tool's exit status.
int MakeUpdateDir(const std::string &options, const std::string &dir);
// The update the program's tests run, made at `dir`: the build's updater, a root archive of
// 2 MiB, and `extra` options ("--extras") when given.
int MakeTestUpdate(const std::string &dir, const std::string &extra = "");
// The release the appliance runs before such an update, made at `dir`: build 25556, no archive.
int MakeOldRelease(const std::string &dir);

// A test suite of the program: the pristine update and the old release made once before its tests
// and removed after them. A suite whose update carries more makes them with MakeSuiteUpdates().
class ProgramSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { MakeSuiteUpdates(""); }
    static void TearDownTestSuite();
    // Makes the pristine update, with `extra` options ("--extras"), and the old release.
    static void MakeSuiteUpdates(const std::string &extra);
    // The boot partition as the running release left it: the old release's boot files and their
    // checksum file, nothing else.
    static void SeedBootPartition();
};

// What one run of a program did.
struct UpdaterRunResult {
    int exitStatus = -1;                // -1 when it did not exit normally
    std::vector<std::string> progress;  // every progress line written, in order ("P:40")
    std::string output;                 // standard output; with a terminal, all it showed
    std::string error;                  // standard error, when captured
};

struct UpdaterRunOptions {
    std::string program;         // the program run; empty: argv[0]
    std::string cwd = "/";       // where it runs; empty: where the test is
    bool recordProgress = true;  // bind the recording file system over the progress file
    bool terminal = false;       // standard streams on a pseudo-terminal of its own
    bool captureError = false;   // standard error on a pipe of its own (without a terminal)
    bool inputFromNull = false;  // standard input on /dev/null (without a terminal)
    bool sleepShim = true;       // the sleep shim added to the preloads
    std::string preload;         // a further library added to the preloads; empty: none
    std::vector<std::string> environment;  // "NAME=value" settings added to its environment
    bool ownProcessGroup = false;          // leads a process group of its own
    // Whether the run lasts until its output has ended, also where a child it left running holds
    // it open; else what is there once the program has ended is read and the rest not waited for.
    bool untilOutputEnds = false;
    // Called with the program's process id about every 100 ms until it ends.
    std::function<void(pid_t)> whileRunning;
};

// Runs `argv` with `options`: by default from "/" with the sleep shim beside the sandbox's
// preloads, and SIGTERM, SIGINT and SIGHUP at their defaults.
UpdaterRunResult RunUpdaterProgram(const std::vector<std::string> &argv,
                                   const UpdaterRunOptions &options = {});

// The child's side of such a run, for a program started beside the test: sets up the process as
// `options` ask (its standard streams left as they are) and runs `argv`; never returns.
[[noreturn]] void ExecProgram(const std::vector<std::string> &argv,
                              const UpdaterRunOptions &options);

// The texts of the updater's own captured system-log messages ("updater:<line> <text>"), in order.
std::vector<std::string> UpdaterMessageTexts();

// A short fingerprint of bytes, for readable comparisons: "<size>/<hash>".
std::string Digest(const std::string &bytes);

// The regular files of the boot partition /dev/velaboot2 with digests (mounted aside, also
// where a killed run left it mounted).
std::map<std::string, std::string> BootPartitionFiles();

// Whether the boot partition verifies against its own checksum file.
bool BootPartitionVerifies();

// A program held at its start: for the life of the object `program` is replaced by a stand-in
// that, when its arguments contain `pattern`, reports its process id and waits until Release()
// (then runs the real program) or until it is killed; other calls run the real program at once.
class HeldProgram {
  public:
    HeldProgram(std::string program, const std::string &pattern);
    ~HeldProgram();
    HeldProgram(const HeldProgram &) = delete;
    HeldProgram &operator=(const HeldProgram &) = delete;

    // The process id of the held stand-in, 0 while none is held.
    pid_t Held() const;
    // Lets the held stand-in go on with the real program.
    void Release();
    // Kills the held stand-in (left over once the updater was killed).
    void KillHeld();

  private:
    std::string program_;
    std::string saved_;
    std::string fifo_;
    std::string pidFile_;
    bool moved_ = false;
};

}  // namespace testing_support
