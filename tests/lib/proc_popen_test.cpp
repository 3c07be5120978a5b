// VLIBCProcPopen, VLIBCProcPopenArgv and VLIBCProcPclose with real programs: every mode letter,
// bad modes, raw wait statuses, foreign streams, streams kept from later programs, many threads
// at once, and the popen lock in a child forked while another thread holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proc_internal.h"
#include "proc_test_util.h"
#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_proc.h"

using proc_test::OwnedCopy;
using testing_support::ClearErrorWord;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

class ProcPopen : public testing::Test {
  protected:
    // Every test must leave every child reaped, so each stream has to go through VLIBCProcPclose
    // or an owner.
    void TearDown() override { proc_test::ExpectNoChildLeft(); }
};

// Stops at the first null from VLIBCProcFgets, whether end or error. A line longer than 255
// characters arrives in pieces, and appending puts it back together. A stream with no output gives
// "".
std::string ReadAll(FILE *stream) {
    std::string text;
    char buffer[256];
    while (VLIBCProcFgets(buffer, sizeof(buffer), stream) != nullptr) {
        text += buffer;
    }
    return text;
}

// Prints one line on standard output and one on standard error, and where its standard
// descriptors go ("null" or "pipe") to `facts`.
std::string TwoStreamsScript(const std::string &facts) {
    // $$ expands to the outer shell's pid even inside the piped loop's subshell, so the links
    // shown are the descriptors the library gave the program. Targets other than /dev/null or a
    // pipe are written as they are.
    return "for fd in 0 1 2; do t=$(readlink /proc/$$/fd/$fd); case $t in /dev/null) echo null;; "
           "pipe:*) echo pipe;; *) echo \"$t\";; esac; done | cat > " +
           vela::ShellQuote(facts) + "; echo out; echo err >&2";
}

// A null text means the mode must be refused. The descriptor lines are fds 0, 1 and 2 in order. As
// "rE" and "Er" show, the order of the letters does not matter.
TEST_F(ProcPopen, ReadModesConnectTheChosenOutputs) {
    struct ModeCase {
        const char *mode;
        const char *text;
        const char *descriptors;
    };
    const ModeCase cases[] = {
        {"r", "out\n", "null\npipe\nnull\n"},
        {"E", nullptr, nullptr},  // no direction: refused
        {"rE", "err\n", "null\nnull\npipe\n"},
        {"Er", "err\n", "null\nnull\npipe\n"},
        {"rB", "out\nerr\n", "null\npipe\npipe\n"},
        {"Bre", "out\nerr\n", "null\npipe\npipe\n"},
    };
    TempDir dir;
    const std::string script = TwoStreamsScript(dir / "facts");
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        // The trailing nullptr ends the variadic argument list.
        FILE *stream = VLIBCProcPopen("/bin/sh", c.mode, "-c", script.c_str(), nullptr);
        if (c.text == nullptr) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
            continue;
        }
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), c.text);
        EXPECT_EQ(VLIBCProcPclose(stream), 0);
        // The facts file is read only after pclose has reaped the shell, so the file is complete.
        EXPECT_EQ(ReadFile(dir / "facts"), c.descriptors);
    }
}

// Standard input is the pipe and both outputs go to /dev/null, so "out" and "err" disappear. cat
// sees end of input only when pclose closes the caller's end. Exit 5 gives the raw wait status 5 *
// 256 = 1280.
TEST_F(ProcPopen, WriteModeFeedsStandardInput) {
    TempDir dir;
    const std::string script =
        TwoStreamsScript(dir / "facts") + "; cat > " + vela::ShellQuote(dir / "input") + "; exit 5";
    FILE *stream = VLIBCProcPopen("/bin/sh", "w", "-c", script.c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(fputs("line one\nline two\n", stream), 0);
    EXPECT_EQ(VLIBCProcPclose(stream), 5 * 256);
    EXPECT_EQ(ReadFile(dir / "input"), "line one\nline two\n");
    EXPECT_EQ(ReadFile(dir / "facts"), "pipe\nnull\nnull\n");
}

// vela::PopenReadingFrom: the program reads a descriptor of the caller's (which stays open for
// the caller) as its standard input, whatever has become of the file's name.
TEST_F(ProcPopen, ReadModeWithAnInputReadsTheCallersDescriptor) {
    TempDir dir;
    testing_support::WriteFile(dir / "held", "held bytes\n");
    // The name is unlinked right after opening, so the content can reach the program only through
    // the descriptor.
    const vela::UniqueFd held(open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(unlink((dir / "held").c_str()), 0);
    char *const argv[] = {const_cast<char *>("/bin/cat"), nullptr};
    vela::UniquePopen stream(vela::PopenReadingFrom("/bin/cat", "r", argv, held.get()));
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadAll(stream.get()), "held bytes\n");
    EXPECT_EQ(VLIBCProcPclose(stream.release()), 0);
    // The flags are checked after the program has run, to show the library left the caller's
    // close-on-exec flag as it was.
    EXPECT_EQ(fcntl(held.get(), F_GETFD), FD_CLOEXEC) << "the caller's descriptor changed";
    // Without an input the program reads "/dev/null"; a write mode takes none.
    stream.reset(vela::PopenReadingFrom("/bin/cat", "r", argv, -1));
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadAll(stream.get()), "");
    stream.reset();
    ClearErrorWord();
    // A write mode with an input descriptor is refused with VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(vela::PopenReadingFrom("/bin/cat", "w", argv, held.get()), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

// vela::PopenIn: the program starts in the directory the caller holds open, and the caller's own
// working directory stays where it was.
TEST_F(ProcPopen, ProgramStartsInTheDirectoryHeldOpen) {
    TempDir dir;
    testing_support::WriteFile(dir / "here", "in the directory\n");
    const vela::UniqueFd held(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    // getcwd with a null buffer and size 0 allocates the string, which is freed below.
    char *before = getcwd(nullptr, 0);
    ASSERT_NE(before, nullptr);
    char *const argv[] = {const_cast<char *>("/bin/cat"), const_cast<char *>("here"), nullptr};
    vela::UniquePopen stream(vela::PopenIn(held.get(), "/bin/cat", "r", argv));
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadAll(stream.get()), "in the directory\n");
    EXPECT_EQ(VLIBCProcPclose(stream.release()), 0);
    char *after = getcwd(nullptr, 0);
    ASSERT_NE(after, nullptr);
    // Running the program must not have moved the caller's own working directory.
    EXPECT_STREQ(after, before);
    free(after);
    free(before);
    // A directory that cannot be entered starts no program.
    stream.reset(vela::PopenIn(held.get() + 1000, "/bin/cat", "r", argv));
    // The stream is still returned in this case. The failure shows only as empty output and a
    // nonzero status from pclose.
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadAll(stream.get()), "");
    EXPECT_NE(VLIBCProcPclose(stream.release()), 0);
}

TEST_F(ProcPopen, BadArgumentsAndModesAreRefused) {
    // The refused modes cover both directions at once, unknown letters, an empty string, an
    // uppercase R and a '+'.
    const char *const badModes[] = {"rw", "wr", "x", "", "rx", "R", "w+"};
    for (const char *mode : badModes) {
        SCOPED_TRACE(mode);
        ClearErrorWord();
        EXPECT_EQ(VLIBCProcPopen("/bin/true", mode, nullptr), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    char *const argv[] = {const_cast<char *>("/bin/true"), nullptr};
    EXPECT_EQ(VLIBCProcPopenArgv(nullptr, "r", argv), nullptr);
    EXPECT_EQ(VLIBCProcPopenArgv("/bin/true", nullptr, argv), nullptr);
    EXPECT_EQ(VLIBCProcPopenArgv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCProcPopen(nullptr, "r", nullptr), nullptr);
    // Only the last call's error word is checked here.
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcPopen, PcloseReturnsTheRawWaitStatus) {
    struct StatusCase {
        const char *path;
        const char *script;
        int status;
    };
    // 512 is exit code 2 shifted into the second byte. kill -9 leaves the signal number in the low
    // bits, so the raw status is 9. A program that cannot be executed still yields a stream, and
    // its failure shows as exit 127, which is 32512.
    const StatusCase cases[] = {
        {"/bin/sh", "exit 0", 0},
        {"/bin/sh", "exit 2", 512},
        {"/bin/sh", "kill -9 $$", SIGKILL},
        {"/nonexistent/program", "", 127 * 256},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.script);
        FILE *stream = VLIBCProcPopen(c.path, "r", "-c", c.script, nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), "");
        EXPECT_EQ(VLIBCProcPclose(stream), c.status);
    }
}

TEST_F(ProcPopen, ArgvFormPassesTheArrayAsItIs) {
    // /proc/<pid>/cmdline holds the arguments separated by NUL bytes, and tr turns each NUL into a
    // newline. The backslash escapes reach tr as written.
    const char script[] = "tr '\\0' '\\n' < /proc/$$/cmdline";
    char *const argv[] = {const_cast<char *>("name-of-choice"), const_cast<char *>("-c"),
                          const_cast<char *>(script), const_cast<char *>("x y"), nullptr};
    vela::UniquePopen stream(VLIBCProcPopenArgv("/bin/sh", "r", argv));
    ASSERT_TRUE(stream);
    // argv[0] is whatever the caller chose, and "x y" stays one argument: nothing splits it.
    EXPECT_EQ(ReadAll(stream.get()), "name-of-choice\n-c\n" + std::string(script) + "\nx y\n");
}

TEST_F(ProcPopen, ForeignStreamIsRefusedAndLeftOpen) {
    TempDir dir;
    testing_support::WriteFile(dir / "file", "content\n");
    FILE *foreign = fopen((dir / "file").c_str(), "r");
    ASSERT_NE(foreign, nullptr);
    // A stream that did not come from popen is refused with VLIB_ERR_PCLOSE and must not be
    // closed. The fgets below proves it is still open.
    EXPECT_EQ(VLIBCProcPclose(foreign), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_PCLOSE);
    char line[32];
    EXPECT_NE(fgets(line, sizeof(line), foreign), nullptr) << "the stream must still be usable";
    fclose(foreign);

    EXPECT_EQ(VLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ProcPopen, OwnerClosesAndReapsAtScopeEnd) {
    {
        vela::UniquePopen stream(VLIBCProcPopen("/bin/sh", "r", "-c", "echo hi", nullptr));
        ASSERT_TRUE(stream);
    }
    // TearDown checks that no child is left.
}

TEST_F(ProcPopen, CallersEndIsInheritableUnlessAskedOtherwise) {
    for (const char *mode : {"r", "re", "w", "we"}) {
        SCOPED_TRACE(mode);
        vela::UniquePopen stream(VLIBCProcPopen("/bin/cat", mode, nullptr));
        ASSERT_TRUE(stream);
        const int flags = fcntl(fileno(stream.get()), F_GETFD);
        // For "r" and "w", mode[1] is the terminating NUL, so the test expects an inheritable
        // descriptor.
        const bool wantCloseOnExec = mode[1] == 'e';
        EXPECT_EQ((flags & FD_CLOEXEC) != 0, wantCloseOnExec);
    }
}

// A later program must not hold the end of an earlier pipe: its reader would never see the end.
TEST_F(ProcPopen, LaterProgramsDoNotInheritEarlierStreams) {
    vela::UniquePopen first(VLIBCProcPopen("/bin/cat", "w", nullptr));
    ASSERT_TRUE(first);
    const int firstFd = fileno(first.get());
    // The descriptor is above 2 and inheritable, so only the library's own closing in later
    // children can keep it out of the second program.
    ASSERT_GT(firstFd, 2);
    ASSERT_EQ(fcntl(firstFd, F_GETFD) & FD_CLOEXEC, 0) << "inheritable, unless closed for it";
    const std::string fdPath = "/proc/$$/fd/" + std::to_string(firstFd);
    // [ -e ] on /proc/$$/fd/N checks the shell's own descriptor table.
    const std::string script = "if [ -e " + fdPath + " ]; then echo held; else echo closed; fi";
    vela::UniquePopen second(VLIBCProcPopen("/bin/sh", "r", "-c", script.c_str(), nullptr));
    ASSERT_TRUE(second);
    EXPECT_EQ(ReadAll(second.get()), "closed\n");
}

TEST_F(ProcPopen, ManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::vector<std::thread> threads;
    // Each thread increments only its own element, so the vector needs no lock. Comparing whole
    // vectors shows which thread failed.
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < kRounds; ++round) {
                // Words such as "2-7" are unique across the 4 × 15 = 60 runs, so output that
                // reaches the wrong caller is caught.
                const std::string word = std::to_string(t) + "-" + std::to_string(round);
                FILE *stream = VLIBCProcPopen("/bin/echo", "r", word.c_str(), nullptr);
                if (stream == nullptr || ReadAll(stream) != word + "\n" ||
                    VLIBCProcPclose(stream) != 0) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Another thread holds the popen lock while this one forks: the child must find it free.
TEST_F(ProcPopen, ChildOfAForkUnderAHeldLockCanPopen) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool done = false;
    std::thread holder([&] {
        // The lock is taken before held is set, so the fork below always happens while the lock is
        // held.
        vela::proc::PopenLock();
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
        vela::proc::PopenUnlock();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);  // a child spinning on an inherited lock ends here instead of hanging
        FILE *stream = VLIBCProcPopen("/bin/echo", "r", "free", nullptr);
        if (stream == nullptr) {
            _exit(2);
        }
        char line[16] = {};
        const bool read = VLIBCProcFgets(line, sizeof(line), stream) != nullptr;
        // The child exits 0 only if pclose returns 0, a line was read and that line is exactly
        // "free\n". It exits 2 if popen failed and 3 for any other outcome.
        _exit(VLIBCProcPclose(stream) == 0 && read && std::string(line) == "free\n" ? 0 : 3);
    }
    int status = -1;
    // The child is reaped before done is set, so its popen ran entirely while the parent's thread
    // still held the lock.
    waitpid(child, &status, 0);
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    holder.join();
    ASSERT_FALSE(WIFSIGNALED(status)) << "child stuck on the popen lock";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

std::string Output(const std::string &program, const char *mode, const char *option) {
    vela::UniquePopen stream(VLIBCProcPopen(program.c_str(), mode, option, nullptr));
    EXPECT_TRUE(stream);
    // EXPECT is used instead of ASSERT because this function returns a value. Without a stream,
    // the result is "".
    return stream ? ReadAll(stream.get()) : "";
}

TEST_F(ProcPopen, ModePRunsAsTheOwnerOfTheProgram) {
    TempDir dir;
    // "bin" (uid 2, primary group 2). A file of group 1 gets a switch of the effective ids only.
    const std::string temporary = OwnedCopy(dir, "/usr/bin/id", 2, 1);
    // With 'p', the effective uid becomes the owner's (2) while the real uid stays the caller's 0.
    EXPECT_EQ(Output(temporary, "rp", "-u"), "2\n");
    EXPECT_EQ(Output(temporary, "rp", "-g"), "2\n") << "the owner's group, not the file's";
    EXPECT_EQ(Output(temporary, "rp", "-ru"), "0\n");
    const std::string permanent = OwnedCopy(dir, "/usr/bin/id", 2, 2);
    // "pr" works the same as "rp". Without 'p', the program keeps the caller's uid 0.
    EXPECT_EQ(Output(permanent, "pr", "-ru"), "2\n");
    EXPECT_EQ(Output(permanent, "r", "-u"), "0\n");

    // An owner without a password entry: the program does not run.
    const std::string unknown = OwnedCopy(dir, "/usr/bin/id", 54321, 54321);
    FILE *stream = VLIBCProcPopen(unknown.c_str(), "rp", "-u", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    // For an owner without a password entry, the stream is still returned. Nothing is printed and
    // the status is 127 * 256.
    EXPECT_EQ(VLIBCProcPclose(stream), 127 * 256);
}

}  // namespace
