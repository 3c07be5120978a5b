// Running the real updater in the appliance sandbox: the progress recorder, the runner with or
// without a terminal, the boot partition's files, and programs held at their start.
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

constexpr char kProgressFile[] = "/tmp/update.progress";
constexpr char kBootView[] = "/tmp/runner-boot-view";

// Records every progress line of a run, however fast they come: the sandbox's recording file
// system, whose file is bound over the progress file from construction to Stop(). To its writer
// it is a regular file rewritten in place.
class ProgressRecorder {
  public:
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
        WriteFile(kProgressFile, "");
        bound_ = mount(file.c_str(), kProgressFile, nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(bound_) << "the progress recorder did not start";
    }
    ~ProgressRecorder() { Stop(); }
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    // Unbinds the file, ends the recorder and returns every byte written to the progress file.
    std::string Stop() {
        if (pid_ <= 0) {
            return "";
        }
        if (bound_) {
            umount2(kProgressFile, MNT_DETACH);
        }
        unlink(kProgressFile);
        if (umount2(kDir, MNT_DETACH) != 0) {
            kill(pid_, SIGKILL);
        }
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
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

// The child's side of a run: from "/", with the sleep shim added to the preloads.
[[noreturn]] void Exec(const std::vector<std::string> &argv) {
    if (chdir("/") != 0) {
        _exit(126);
    }
    // The terminating signals at their defaults, whatever the test inherited.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(signal, SIG_DFL);
    }
    const char *preload = getenv("LD_PRELOAD");
    const std::string shims = (preload != nullptr && *preload != '\0')
                                  ? std::string(preload) + ":" + getenv("APPLIANCE_SLEEP_SHIM")
                                  : std::string(getenv("APPLIANCE_SLEEP_SHIM"));
    setenv("LD_PRELOAD", shims.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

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

UpdaterRunResult RunUpdaterProgram(const std::vector<std::string> &argv,
                                   const UpdaterRunOptions &options) {
    UpdaterRunResult result;
    std::unique_ptr<ProgressRecorder> recorder;
    if (options.recordProgress) {
        unlink(kProgressFile);
        recorder = std::make_unique<ProgressRecorder>();
    }
    int output = -1;
    pid_t child = -1;
    if (options.terminal) {
        child = forkpty(&output, nullptr, nullptr, nullptr);
        if (child == 0) {
            Exec(argv);
        }
    } else {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        child = fork();
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            Exec(argv);
        }
        close(out[1]);
        output = out[0];
    }
    EXPECT_GT(child, 0);
    // A program the updater left running (killed, it cannot wait for its children) may hold the
    // output open: once the updater has ended, what is there is read and the rest not waited for.
    bool outputOpen = true;
    for (bool ended = false; !ended;) {
        struct pollfd ready = {output, POLLIN, 0};
        poll(&ready, 1, 100);
        if (options.whileRunning) {
            options.whileRunning(child);
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ended = true;
            fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
        }
        while (outputOpen && (ended || (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
            char buffer[4096];
            const ssize_t n = read(output, buffer, sizeof(buffer));
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
                if (!ended) {
                    break;
                }
            } else {
                // The end, or a terminal's side closed (EIO), or nothing more for now.
                outputOpen = n < 0 && errno == EAGAIN && !ended;
                break;
            }
        }
    }
    close(output);
    if (recorder) {
        result.progress = ProgressLines(recorder->Stop());
    }
    return result;
}

std::string Digest(const std::string &bytes) {
    return std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
}

std::map<std::string, std::string> BootPartitionFiles() {
    std::map<std::string, std::string> files;
    fs::create_directories(kBootView);
    if (RunShell(std::string("mount /dev/velaboot2 ") + kBootView) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return files;
    }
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
    const bool verifies = VELAChecksumFileVerify(kBootView) == 0;
    UnmountAll(kBootView);
    return verifies;
}

HeldProgram::HeldProgram(std::string program, const std::string &pattern)
    : program_(std::move(program)), saved_(program_ + ".before-test") {
    const std::string name = fs::path(program_).filename();
    fifo_ = "/tmp/held-" + name + ".fifo";
    pidFile_ = "/run/appliance/held-" + name;
    unlink(fifo_.c_str());
    unlink(pidFile_.c_str());
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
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
    unlink(pidFile_.c_str());
}

}  // namespace testing_support
