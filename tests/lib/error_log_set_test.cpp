// Error word: per-thread record, kept across later successes; VLIBCErrLogSet appends durably.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"

using testing_support::ClearErrorWord;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The file name that VLIB_FAIL records when used in this test file. Failures inside the library
// record "lib/error_log_set" instead.
constexpr char kUnit[] = "tests/error_log_set";

TEST(ErrorWord, NewThreadStartsEmpty) {
    VLIBCErrSet(VLIB_ERR_OPEN, kUnit, 7);
    int code = -1, line = -1;
    const char *file = "unset";
    std::thread([&] {
        code = VLIBCErrGet();
        file = VLIBCErrGetFile();
        line = VLIBCErrGetLine();
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN) << "another thread's view must not leak into this one";
}

TEST(ErrorWord, FailureSurvivesLaterSuccesses) {
    TempDir dir;
    ASSERT_EQ(VLIBCErrLogSet(nullptr, "text"), -1);
    // Taken right after the failure, so the later comparison shows that the success left the
    // recorded line alone.
    const int failureLine = VLIBCErrGetLine();
    ASSERT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ASSERT_EQ(VLIBCErrLogSet((dir / "log").c_str(), "fine"), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_STREQ(VLIBCErrGetFile(), "lib/error_log_set");
    EXPECT_EQ(VLIBCErrGetLine(), failureLine);
    EXPECT_GT(failureLine, 0);
}

TEST(ErrorWord, FailureMacroYieldsResultAndRecordsLine) {
    // VLIB_FAIL records the line where it is used, which is the next line.
    const int line = __LINE__ + 1;
    // The macro evaluates to its second argument, so it can serve as a return value while
    // recording the code.
    int result = VLIB_FAIL(VLIB_ERR_RENAME, -7);
    EXPECT_EQ(result, -7);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_RENAME);
    EXPECT_STREQ(VLIBCErrGetFile(), kUnit);
    EXPECT_EQ(VLIBCErrGetLine(), line);
}

TEST(ErrLogSet, CreatesAndAppendsLinesLiterally) {
    TempDir dir;
    const std::string path = dir / "log";
    // The text is written as given, not used as a printf format, and each call appends one LF. The
    // empty text therefore gives an empty line.
    ASSERT_EQ(VLIBCErrLogSet(path.c_str(), "first %s %d"), 0);
    EXPECT_EQ(ReadFile(path), "first %s %d\n");
    ASSERT_EQ(VLIBCErrLogSet(path.c_str(), ""), 0);
    ASSERT_EQ(VLIBCErrLogSet(path.c_str(), "third"), 0);
    EXPECT_EQ(ReadFile(path), "first %s %d\n\nthird\n");
}

TEST(ErrLogSet, FailuresSetTheirCodes) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string path;
        const char *text;
        int code;
    } cases[] = {
        {"null path", "", "x", VLIB_ERR_BAD_PARAM},
        {"null text", dir / "log", nullptr, VLIB_ERR_BAD_PARAM},
        {"directory", dir.path(), "x", VLIB_ERR_OPEN},
        {"missing parent", dir / "none/log", "x", VLIB_ERR_OPEN},
        // /dev/full accepts the open but fails every write that reaches it.
        {"write error", "/dev/full", "lost", VLIB_ERR_WRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case stops a code left by the previous case from passing this one.
        ClearErrorWord();
        // An empty path in the table stands for a null path argument.
        const char *path = c.path.empty() ? nullptr : c.path.c_str();
        EXPECT_EQ(VLIBCErrLogSet(path, c.text), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_STREQ(VLIBCErrGetFile(), "lib/error_log_set");
    }
}

}  // namespace
