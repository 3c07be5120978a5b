// UPDTExecute with real shell commands (exit codes, death by signal, the failure message) and
// vela::ShellQuote: any text, put into a command line, reaches the program unchanged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "proc_test_util.h"
#include "support/appliance.h"
#include "vlib_proc.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

class UpdtExecute : public testing::Test {
  protected:
    void SetUp() override { testing_support::ClearSyslog(); }
    void TearDown() override { proc_test::ExpectNoChildLeft(); }
};

// The failure message of `cmd`, or "" when none was logged.
std::string FailureMessage(const std::string &cmd) {
    const std::string fragment = "failed to execute cmd=[" + cmd + "]";
    if (!testing_support::WaitForSyslog(fragment)) {
        return "";
    }
    for (const auto &line : testing_support::SyslogLines()) {
        if (line.text.find(fragment) != std::string::npos) {
            return line.text;
        }
    }
    return "";
}

TEST_F(UpdtExecute, ZeroOnlyForACommandThatExitedWithZero) {
    TempDir dir;
    const std::string made = dir / "made";
    EXPECT_EQ(UPDTExecute(("echo done > " + vela::ShellQuote(made)).c_str()), 0);
    EXPECT_EQ(ReadFile(made), "done\n");
    EXPECT_EQ(UPDTExecute(nullptr), -1);

    struct FailureCase {
        const char *cmd;
        int ret;
    };
    const FailureCase failures[] = {
        {"exit 1", 1},
        {"exit 255", 255},
        {"/nonexistent/program", 127},
        {"kill -9 $$", 128 + 9},  // killed: no exit code, still a failure
    };
    for (const FailureCase &f : failures) {
        SCOPED_TRACE(f.cmd);
        EXPECT_EQ(UPDTExecute(f.cmd), -1);
        const std::string message = FailureMessage(f.cmd);
        int line = 0;
        int lineAgain = 0;
        int consumed = 0;
        ASSERT_EQ(sscanf(message.c_str(), "lib/updt_execute:%d UPDTExecute(%d): %n", &line,
                         &lineAgain, &consumed),
                  2)
            << message;
        EXPECT_EQ(line, lineAgain) << "the line appears twice";
        EXPECT_EQ(
            message.substr(static_cast<size_t>(consumed)),
            "failed to execute cmd=[" + std::string(f.cmd) + "], ret = " + std::to_string(f.ret));
    }
}

// A shell line runs as system() runs it: the caller ignores SIGINT and SIGQUIT while it waits, so
// an interrupt meant for the line's command does not end the caller, and has them back
// afterwards; the shell has them at their defaults, unless the caller ignores them.
TEST_F(UpdtExecute, InterruptsReachTheShellLineNotTheCaller) {
    const auto disposition = [](int signal) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        return current.sa_handler;
    };
    const int status = testing_support::RunInChild([&disposition] {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        // The shell interrupts its caller, then itself.
        if (vela::RunShellLine("kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; exit 0").code !=
            128 + SIGINT) {
            return 1;
        }
        if (disposition(SIGINT) != SIG_DFL || disposition(SIGQUIT) != SIG_DFL) {
            return 2;
        }
        signal(SIGINT, SIG_IGN);
        if (vela::RunShellLine("kill -INT $$; exit 5").code != 5) {
            return 3;
        }
        return disposition(SIGINT) == SIG_IGN ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the caller was ended by " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A caller that catches SIGINT with a handler of its own (the update run, which notes it and stops
// at its next step) keeps the handler while a shell line runs: the interrupt reaches it, and the
// line still runs to its end.
TEST_F(UpdtExecute, CaughtInterruptsStillReachTheCaller) {
    const int status = testing_support::RunInChild([] {
        static volatile sig_atomic_t noted = 0;
        struct sigaction note {};
        note.sa_handler = [](int) { noted = 1; };
        sigemptyset(&note.sa_mask);
        sigaction(SIGINT, &note, nullptr);
        const vela::ShellStatus line = vela::RunShellLine("kill -INT $PPID; exit 5");
        if (line.code != 5) {
            return 1;
        }
        struct sigaction after {};
        sigaction(SIGINT, nullptr, &after);
        return noted == 1 && after.sa_handler == note.sa_handler ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the caller was ended by " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(UpdtExecute, QuotedTextReachesTheProgramUnchanged) {
    TempDir dir;
    const std::string trap = dir / "trap";
    const std::string texts[] = {
        "plain",
        "with space",
        "it's",
        "''",
        "$(touch " + trap + ")",
        "`touch " + trap + "`",
        "a;touch " + trap,
        "a\nb",
        "*",
        "",
        "\"\\\"",
        "-n",
        "$HOME ${x} $1 !",
        "tab\there",
    };
    const std::string out = dir / "out";
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        const std::string cmd =
            "printf '%s' " + vela::ShellQuote(text) + " > " + vela::ShellQuote(out);
        ASSERT_EQ(UPDTExecute(cmd.c_str()), 0);
        EXPECT_EQ(ReadFile(out), text);
    }
    EXPECT_FALSE(testing_support::PathExists(trap));
}

TEST_F(UpdtExecute, QuotedPathsNameTheFilesThemselves) {
    TempDir dir;
    const std::string names[] = {"a b", "it's", "$(x)", "semi;colon", "new\nline", "star*"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string source = dir / ("src " + name);
        const std::string target = dir / name;
        testing_support::WriteFile(source, name);
        const std::string cmd =
            "/bin/mv -f " + vela::ShellQuote(source) + " " + vela::ShellQuote(target);
        ASSERT_EQ(UPDTExecute(cmd.c_str()), 0);
        EXPECT_EQ(ReadFile(target), name);
        EXPECT_FALSE(testing_support::PathExists(source));
    }
}

}  // namespace
