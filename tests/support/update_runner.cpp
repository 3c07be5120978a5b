// Running the real updater in the appliance sandbox: the progress recorder, the one way the tests
// start a program (run to its end, with or without a terminal, or started beside the test), the
// update directories, the boot partition's files, and programs held at their start.
#include "support/update_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <thread>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checksum/checksum_file.h"
#include "vlib_proc.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// This is the same path as program_paths::kProgress; the recorder's file is bound over it while a
// run records.
constexpr char kProgressFile[] = "/tmp/update.progress";
// BootPartitionFiles and BootPartitionVerifies mount the boot partition here, and
// SeedBootPartition uses its own directory below.
constexpr char kBootView[] = "/tmp/runner-boot-view";
constexpr char kSeedView[] = "/tmp/runner-seed-view";

// Records every progress line of a run, however fast they come: the sandbox's recording file
// system, whose file is bound over the progress file from construction to Stop(). To its writer
// it is a regular file rewritten in place.
class ProgressRecorder {
  public:
    // The recorder gets up to 500 × 10 ms = 5 s to make its file. If exec fails, the child exits
    // with 127 and the file never appears, so the bind below fails and the expectation reports it.
    ProgressRecorder() {
        fs::create_directories(kDir);
        pid_ = fork();
        if (pid_ == 0) {
            const char *recorder = getenv("APPLIANCE_PROGRESS_RECORDER");
            execl(recorder, recorder, kDir, kRecord, static_cast<char *>(nullptr));
            _exit(127);
        }
        const std::string file = std::string(kDir) + "/update.progress";
        for (int tries = 0; tries < 500 && !PathExists(file); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A bind mount needs an existing file as its target, so an empty progress file is made
        // first.
        WriteFile(kProgressFile, "");
        bound_ = mount(file.c_str(), kProgressFile, nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(bound_) << "the progress recorder did not start";
    }
    ~ProgressRecorder() { Stop(); }
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    // Unbinds the file, ends the recorder and returns every byte written to the progress file.
    std::string Stop() {
        // pid_ is 0 after a Stop, so the destructor's own Stop returns nothing once a test has
        // stopped the recorder.
        if (pid_ <= 0) {
            return "";
        }
        if (bound_) {
            // The bind is lazily removed and the placeholder file unlinked first. The recording
            // file system is unmounted after that; if this fails, the recorder is killed so
            // waitpid does not wait forever.
            umount2(kProgressFile, MNT_DETACH);
        }
        unlink(kProgressFile);
        if (umount2(kDir, MNT_DETACH) != 0) {
            kill(pid_, SIGKILL);
        }
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        // The record is read only after the recorder has exited.
        const std::string recorded = ReadFile(kRecord);
        unlink(kRecord);
        rmdir(kDir);
        return recorded;
    }

  private:
    static constexpr char kDir[] = "/run/runner-progress";
    static constexpr char kRecord[] = "/run/runner-progress-record";
    pid_t pid_ = 0;
    bool bound_ = false;
};

// The preloads of a run: the inherited ones, the sleep shim when asked, and `extra`.
std::string Preloads(bool sleepShim, const std::string &extra) {
    // The non-empty parts are joined with ':' in this order: inherited, shim, extra. For example,
    // "a.so", "s.so" and "" give "a.so:s.so".
    std::string preloads;
    const char *inherited = getenv("LD_PRELOAD");
    for (const char *library : {inherited != nullptr ? inherited : "",
                                sleepShim ? getenv("APPLIANCE_SLEEP_SHIM") : "", extra.c_str()}) {
        if (*library != '\0') {
            preloads.append(preloads.empty() ? "" : ":").append(library);
        }
    }
    return preloads;
}

// One output of a run, read into `into` until it ends.
struct Stream {
    int fd;
    std::string *into;
    bool open = true;
};

// Reads what `stream` has: once while the program runs, everything there once it has ended.
void ReadStream(Stream &stream, bool ended) {
    // While the program runs, at most one read is done per call, so the poll loop keeps calling
    // whileRunning. After it has ended, the stream is read until read returns 0 or fails.
    while (stream.open) {
        char buffer[4096];
        const ssize_t n = read(stream.fd, buffer, sizeof(buffer));
        if (n > 0) {
            stream.into->append(buffer, static_cast<size_t>(n));
            if (!ended) {
                return;
            }
        } else {
            // The end, or a terminal's side closed (EIO), or nothing more for now.
            stream.open = n < 0 && errno == EAGAIN && !ended;
            return;
        }
    }
}

// Progress lines are found by their tail: a colon and six blanks, 7 characters, hence `at += 7`.
// For "P:40:      ", at is 4 and the previous colon is 1, so substr(0, 4) gives "P:40". A colon at
// 0 has no letter before it and is skipped.
std::vector<std::string> ProgressLines(const std::string &captured) {
    std::vector<std::string> lines;
    // Each line is "<letter>:<value>:" and six blanks.
    for (size_t at = 0; (at = captured.find(":      ", at)) != std::string::npos; at += 7) {
        const size_t colon = captured.rfind(':', at - 1);
        if (colon != std::string::npos && colon >= 1) {
            lines.push_back(captured.substr(colon - 1, at - colon + 1));
        }
    }
    return lines;
}

}  // namespace

[[noreturn]] void ExecProgram(const std::vector<std::string> &argv,
                              const UpdaterRunOptions &options) {
    if (options.ownProcessGroup) {
        // The child leads a new process group, so a test can signal it together with its children.
        setpgid(0, 0);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
        // 126 and 127 follow the shell's exit codes for a program that could not start or was not
        // found.
        _exit(126);
    }
    // The terminating signals at their defaults, whatever the test inherited.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(signal, SIG_DFL);
    }
    // Without the shim or an extra library, the inherited LD_PRELOAD is left as it is.
    if (options.sleepShim || !options.preload.empty()) {
        setenv("LD_PRELOAD", Preloads(options.sleepShim, options.preload).c_str(), 1);
    }
    for (const std::string &setting : options.environment) {
        // putenv keeps the pointer itself. The strings stay alive in the caller's vector until
        // execv replaces the process.
        putenv(const_cast<char *>(setting.c_str()));
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    // `program` chooses the file to run while argv[0] stays what the program is shown.
    execv(options.program.empty() ? args[0] : options.program.c_str(), args.data());
    _exit(127);
}

UpdaterRunResult RunUpdaterProgram(const std::vector<std::string> &argv,
                                   const UpdaterRunOptions &options) {
    UpdaterRunResult result;
    std::unique_ptr<ProgressRecorder> recorder;
    if (options.recordProgress) {
        // A stale progress file is removed before the recorder makes the fresh one it binds over.
        unlink(kProgressFile);
        recorder = std::make_unique<ProgressRecorder>();
    }
    std::vector<Stream> streams;
    pid_t child = -1;
    if (options.terminal) {
        int terminal = -1;
        // Under forkpty, the child's three standard streams are the terminal, so standard error
        // ends up in `output` too.
        child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            ExecProgram(argv, options);
        }
        streams.push_back({terminal, &result.output});
    } else {
        int out[2];
        int err[2] = {-1, -1};
        // The pipes are close-on-exec, but the copies dup2 makes on descriptors 1 and 2 are not,
        // so only the standard streams reach the program. Without captureError, standard error
        // stays the test's own.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        if (options.captureError) {
            EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        }
        child = fork();
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (options.captureError) {
                dup2(err[1], STDERR_FILENO);
            }
            if (options.inputFromNull) {
                const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
                dup2(null, STDIN_FILENO);
            }
            ExecProgram(argv, options);
        }
        // The parent closes its write ends so a read end reports its end once the child and
        // anything it started have closed theirs.
        close(out[1]);
        streams.push_back({out[0], &result.output});
        if (options.captureError) {
            close(err[1]);
            streams.push_back({err[0], &result.error});
        }
    }
    // This only records a failure; the loop below still runs.
    EXPECT_GT(child, 0);
    // A program the updater left running (killed, it cannot wait for its children) may hold the
    // output open: unless the run lasts until the output ends, once the updater has ended what is
    // there is read and the rest not waited for.
    for (bool ended = false; !ended;) {
        std::vector<pollfd> ready;
        for (const Stream &stream : streams) {
            // A closed stream is given fd -1, so poll skips it.
            ready.push_back({stream.open ? stream.fd : -1, POLLIN, 0});
        }
        // The 100 ms timeout sets how often whileRunning is called when there is no output.
        poll(ready.data(), ready.size(), 100);
        if (options.whileRunning) {
            options.whileRunning(child);
        }
        const bool outputEnded = std::none_of(streams.begin(), streams.end(),
                                              [](const Stream &stream) { return stream.open; });
        int status = 0;
        // With untilOutputEnds, waitpid is not tried until every stream has closed, so the ended
        // child stays unreaped until then. WNOHANG keeps the loop from blocking.
        if ((!options.untilOutputEnds || outputEnded) &&
            waitpid(child, &status, WNOHANG) == child) {
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ended = true;
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            if (ended) {
                // Once the program has ended, the streams become non-blocking, so draining one
                // held open by a leftover child stops at EAGAIN instead of blocking.
                fcntl(streams[i].fd, F_SETFL, fcntl(streams[i].fd, F_GETFL) | O_NONBLOCK);
            }
            // POLLHUP and POLLERR also lead to a read, so read returns 0 or fails and the stream
            // is closed.
            if (ended || (ready[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ReadStream(streams[i], ended);
            }
        }
    }
    for (const Stream &stream : streams) {
        close(stream.fd);
    }
    if (recorder) {
        // The recorder is stopped only after the program has ended and its output has been read.
        result.progress = ProgressLines(recorder->Stop());
    }
    return result;
}

int MakeUpdateDir(const std::string &options, const std::string &dir) {
    // `options` and `dir` are put into the command without quoting, so `options` may hold several
    // options.
    return RunShell(vela::ShellQuote(std::string(VELA_SOURCE_DIR) + "/tools/make-update-dir") +
                    " --checksum-tool " + vela::ShellQuote(program_paths::kVelacksum) + " " +
                    options + " " + dir + " >/dev/null");
}

int MakeTestUpdate(const std::string &dir, const std::string &extra) {
    return MakeUpdateDir("--updater " + vela::ShellQuote(program_paths::kUpdater) + " --root-mb 2" +
                             (extra.empty() ? "" : " " + extra),
                         dir);
}

int MakeOldRelease(const std::string &dir) {
    return MakeUpdateDir("--build 25556 --no-archive", dir);
}

void ProgramSuite::TearDownTestSuite() {
    RemoveTree(program_paths::kPristineUpdate);
    RemoveTree(program_paths::kOldRelease);
}

// On a failed ASSERT, only this function returns, and the suite's tests still run.
void ProgramSuite::MakeSuiteUpdates(const std::string &extra) {
    ASSERT_EQ(MakeTestUpdate(program_paths::kPristineUpdate, extra), 0);
    ASSERT_EQ(MakeOldRelease(program_paths::kOldRelease), 0);
}

void ProgramSuite::SeedBootPartition() {
    fs::create_directories(kSeedView);
    // A failed mount returns from this function before anything is copied.
    ASSERT_EQ(RunShell(std::string("mount /dev/velaboot2 ") + kSeedView), 0);
    const std::string old = program_paths::kOldRelease;
    const std::string view = kSeedView;
    EXPECT_EQ(
        RunShell("rm -rf " + view + "/* && cp " + old + "/zImage " + old + "/rd.gz " + old +
                 "/grub_cksum.vela " + view + "/ && cp " + old + "/vender " + view + "/vendor && " +
                 vela::ShellQuote(program_paths::kVelacksum) + " write " + view + " >/dev/null"),
        0);
    // The partition is unmounted also when the copy command failed.
    UnmountAll(kSeedView);
}

std::vector<std::string> UpdaterMessageTexts() {
    std::vector<std::string> texts;
    for (const auto &line : SyslogLines()) {
        const std::string &text = line.text;
        if (text.rfind("updater:", 0) != 0) {
            continue;
        }
        // A message must be "updater:", at least one digit and then a space. For "updater:123
        // started", digits is 11, text[11] is ' ', and "started" is kept. Any other updater
        // message is skipped.
        const size_t digits = text.find_first_not_of("0123456789", 8);
        if (digits != std::string::npos && digits > 8 && text[digits] == ' ') {
            texts.push_back(text.substr(digits + 1));
        }
    }
    return texts;
}

std::string Digest(const std::string &bytes) {
    // The hash comes from std::hash, whose values depend on the library, so digests are compared
    // only within one run.
    return std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
}

std::map<std::string, std::string> BootPartitionFiles() {
    std::map<std::string, std::string> files;
    fs::create_directories(kBootView);
    if (RunShell(std::string("mount /dev/velaboot2 ") + kBootView) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return files;
    }
    // Only regular files directly in the partition's top directory are listed, and the map orders
    // them by name. When the mount fails, the map is empty and the test fails.
    for (const auto &entry : fs::directory_iterator(kBootView)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename()] = Digest(ReadFile(entry.path()));
        }
    }
    UnmountAll(kBootView);
    return files;
}

bool BootPartitionVerifies() {
    fs::create_directories(kBootView);
    if (RunShell(std::string("mount /dev/velaboot2 ") + kBootView) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return false;
    }
    // A result of 0 from VELAChecksumFileVerify counts as verified.
    const bool verifies = VELAChecksumFileVerify(kBootView) == 0;
    UnmountAll(kBootView);
    return verifies;
}

HeldProgram::HeldProgram(std::string program, const std::string &pattern)
    : program_(std::move(program)), saved_(program_ + ".before-test") {
    const std::string name = fs::path(program_).filename();
    fifo_ = "/tmp/held-" + name + ".fifo";
    pidFile_ = "/run/appliance/held-" + name;
    // Leftovers from an earlier run are removed, since mkfifo fails on an existing path.
    unlink(fifo_.c_str());
    unlink(pidFile_.c_str());
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // moved_ records whether the real program was moved aside, so the destructor moves back only
    // what was moved.
    moved_ = rename(program_.c_str(), saved_.c_str()) == 0;
    EXPECT_TRUE(moved_) << program_;
    // Only shell builtins until the real program runs: the held program may be any of them.
    WriteFile(program_,
              "#!/bin/sh\n"
              "case \"$*\" in *" +
                  vela::ShellQuote(pattern) +
                  "*)\n"
                  "  echo $$ > " +
                  pidFile_ +
                  "\n"
                  "  read go < " +
                  fifo_ +
                  " ;;\n"
                  "esac\n"
                  "exec " +
                  saved_ + " \"$@\"\n");
    chmod(program_.c_str(), 0755);
}

HeldProgram::~HeldProgram() {
    KillHeld();
    unlink(program_.c_str());
    if (moved_) {
        rename(saved_.c_str(), program_.c_str());
    }
    unlink(fifo_.c_str());
}

pid_t HeldProgram::Held() const {
    const std::string text = ReadFile(pidFile_);
    // Only a pid file that ends with its newline counts as written, so an empty or half-written
    // file gives 0.
    return !text.empty() && text.back() == '\n' ? static_cast<pid_t>(std::stol(text)) : 0;
}

void HeldProgram::Release() {
    if (Held() == 0) {
        return;
    }
    unlink(pidFile_.c_str());
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
    }
}

void HeldProgram::KillHeld() {
    const pid_t held = Held();
    if (held > 0) {
        kill(held, SIGKILL);
    }
    // The pid file is removed also when no pid was read, so Held() reports 0 afterwards.
    unlink(pidFile_.c_str());
}

}  // namespace testing_support
