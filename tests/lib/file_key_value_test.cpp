// Key-value files: the line format as read, the atomic writer (owner and mode kept, nothing
// half-written on failure), the yes/no readers, touch, the regular-file test and section lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_szlist.h"

using testing_support::Items;
using testing_support::kNotSet;
using testing_support::OtherEntries;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::ResetErrorWord;
using testing_support::RunInChild;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using List = vela::UniqueSzList;

// ---- Reading one key -------------------------------------------------------------------------

struct GetCase {
    const char *name;
    std::string content;
    const char *key;
    int flags;
    int result;         // also the expected value's length plus one
    std::string value;  // expected when result > 0
};

TEST(FileGetKeyValue, ReadsTheFormat) {
    // A 1 MiB value, larger than any fixed line buffer the reader could use.
    const std::string longValue(1 << 20, 'v');
    const GetCase cases[] = {
        {"blanks and quotes trimmed", "key = \"a b\" \n", "key", 0, 4, "a b"},
        {"quoted empty value", "key=\"\"\n", "key", 0, 1, ""},
        {"blank value part is the empty value", "key=  \t \n", "key", 0, 1, ""},
        {"empty value part stops the search", "key=\nkey=later\n", "key", 0, 0, ""},
        {"line without '=' stops the search", "key\nkey=later\n", "key", 0, 0, ""},
        {"first line wins", "key=first\nkey=second\n", "key", 0, 6, "first"},
        {"last line wins with flag 1", "key=first\nkey=second\n", "key", 1, 7, "second"},
        {"other flag bits ignored", "key=first\nkey=second\n", "key", 0x7FFE, 6, "first"},
        {"last line without value decides with flag 1", "key=first\nkey=\n", "key", 1, 0, ""},
        {"comment lines skipped", "#key=1\n;key=2\nkey=3\n", "key", 0, 2, "3"},
        {"indented '#' is part of the key", "  #key=1\n", "#key", 0, 2, "1"},
        {"keys are case-sensitive", "KEY=1\n", "key", 0, 0, ""},
        {"leading '=' skipped", "=key=value\n", "key", 0, 6, "value"},
        {"further '=' belong to the value", "a=b=c\n", "a", 0, 4, "b=c"},
        {"'==' keeps the second '='", "a==c\n", "a", 0, 3, "=c"},
        {"single quotes kept", "key='x'\n", "key", 0, 4, "'x'"},
        {"lone quote kept", "key=\"a\n", "key", 0, 3, "\"a"},
        {"inner quotes kept", "key=a \"b\" c\n", "key", 0, 8, "a \"b\" c"},
        {"blanks inside quotes kept", "key=\"  a  \"\n", "key", 0, 6, "  a  "},
        {"quoted key", "\"key\"=v\n", "key", 0, 2, "v"},
        {"tabs and CR trimmed", "\tkey\t=\tv\t\r\n", "key", 0, 2, "v"},
        {"vertical tab is not a blank", "key=\vv\n", "key", 0, 3, "\vv"},
        {"no final LF", "a=1\nkey=last", "key", 0, 5, "last"},
        {"empty file", "", "key", 0, 0, ""},
        {"NUL ends the text of a line", std::string("x=1\0key=2\nkey=3\n", 16), "key", 0, 2, "3"},
        {"NUL ends a value", std::string("key=ab\0cd\n", 10), "key", 0, 3, "ab"},
        {"1 MB line before the key", "junk=" + longValue + "\nkey=v\n", "key", 0, 2, "v"},
        {"1 MB value", "key=" + longValue, "key", 0, (1 << 20) + 1, longValue},
        {"empty key finds a blank key piece", "\nkey=v\n", "", 0, 0, ""},
    };
    TempDir dir;
    const std::string path = dir / "conf";
    // Large enough for the 1 MiB value plus its terminator.
    std::vector<char> buffer((1 << 20) + 16);
    for (const GetCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.content);
        // ResetErrorWord sets kNotSet, so the check below can show that a success left the error
        // word alone.
        ResetErrorWord();
        // Filling with 'X' makes a missing terminator show up in the string comparison.
        std::fill(buffer.begin(), buffer.end(), 'X');
        const int result = VLIBCFileGetKeyValue(path.c_str(), c.key, buffer.data(),
                                                static_cast<int>(buffer.size()), c.flags);
        // Example: "key = \"a b\" \n" is trimmed to the quoted text, the quotes are removed,
        // giving "a b" (3 bytes), so the result is 4.
        EXPECT_EQ(result, c.result);
        if (c.result > 0) {
            EXPECT_EQ(std::string(buffer.data()), c.value);
            EXPECT_EQ(VLIBCErrGet(), kNotSet) << "a success must not touch the error word";
        } else {
            // Every case expecting 0 is a key that was not found, and it must set
            // VLIB_ERR_KEY_NOT_FOUND.
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_KEY_NOT_FOUND);
        }
    }
}

// Lines of every length, so that many of them straddle the reader's read boundaries.
TEST(FileGetKeyValue, FindsEveryKeyOfALargeFile) {
    TempDir dir;
    const std::string path = dir / "conf";
    std::string content;
    for (int i = 0; i < 4000; ++i) {
        content.append("k").append(std::to_string(i)).append("=");
        // Value lengths cycle through 0..96 'v's. Example: i = 98 gives "k98=v98".
        content.append(static_cast<size_t>(i % 97), 'v').append(std::to_string(i)).append("\n");
    }
    WriteFile(path, content);
    // The longest value is 96 'v's plus 4 digits, so 101 bytes with the terminator fit in 128.
    char buffer[128];
    for (int i = 0; i < 4000; i += 7) {
        SCOPED_TRACE(i);
        const std::string expected =
            std::string(static_cast<size_t>(i % 97), 'v').append(std::to_string(i));
        const std::string key = std::string("k").append(std::to_string(i));
        ASSERT_EQ(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buffer, sizeof buffer, 0),
                  static_cast<int>(expected.size()) + 1);
        EXPECT_EQ(buffer, expected);
    }
}

TEST(FileGetKeyValue, NeverWritesPastTheBuffer) {
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "key=abcd\n");
    char buffer[8];

    memset(buffer, 'X', sizeof buffer);
    // A size of 5 fits "abcd" plus its terminator exactly, and byte 5 must stay 'X'.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, 5, 0), 5);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'X');

    memset(buffer, 'X', sizeof buffer);
    ResetErrorWord();
    // One byte short: -1, and not even a partial value may be written.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, 4, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, 'X'));

    ResetErrorWord();
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, 0, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);

    // The length alone.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", nullptr, 0, 0), 5);
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "none", nullptr, 0, 0), 0);
}

TEST(FileGetKeyValue, LastMatchKeepsTheBufferWithinBounds) {
    TempDir dir;
    const std::string path = dir / "conf";
    char buffer[4];
    // A value that fits, then one that does not: the later one decides and does not fit.
    WriteFile(path, "key=ab\nkey=abcdef\n");
    ResetErrorWord();
    // With flag 1 the last match decides, so a fitting earlier value does not save the call.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, sizeof buffer, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // A value that does not fit, then one that does.
    WriteFile(path, "key=abcdef\nkey=ab\n");
    // A non-fitting earlier value does not fail the call when the last one fits: "ab" returns 3.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, sizeof buffer, 1), 3);
    EXPECT_STREQ(buffer, "ab");
}

// A negative size with a buffer is no bad parameter: the file is searched as usual, and as no
// length (not even 0 for an absent key) is within the size, the result is "does not fit"; nothing
// is written.
TEST(FileGetKeyValue, NegativeSizeWithABufferSearchesAsUsual) {
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "key=v\n");
    char buffer[4] = {'X', 'X', 'X', 'X'};
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, -1, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "none", buffer, -1, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    ResetErrorWord();
    // Opening the file comes before any size check, so a missing file reports VLIB_ERR_OPEN.
    EXPECT_EQ(VLIBCFileGetKeyValue((dir / "missing").c_str(), "key", buffer, -1, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN) << "the file is opened as usual";
    EXPECT_EQ(std::string(buffer, sizeof buffer), "XXXX");
}

TEST(FileGetKeyValue, BadParametersAndUnreadablePaths) {
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "key=v\n");
    char buffer[16];
    struct Case {
        const char *name;
        std::string path;
        const char *key;
        char *buf;
        int size;
        int flags;
        int code;
    } cases[] = {
        {"null path", "", "key", buffer, 16, 0, VLIB_ERR_BAD_PARAM},
        {"null key", path, nullptr, buffer, 16, 0, VLIB_ERR_BAD_PARAM},
        {"negative flags", path, "key", buffer, 16, -1, VLIB_ERR_BAD_PARAM},
        {"null buffer with a negative size", path, "key", nullptr, -1, 0, VLIB_ERR_BAD_PARAM},
        {"null buffer with a size", path, "key", nullptr, 16, 0, VLIB_ERR_BAD_PARAM},
        {"missing file", dir / "none", "key", buffer, 16, 0, VLIB_ERR_OPEN},
        {"directory", dir.path(), "key", buffer, 16, 0, VLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetErrorWord();
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path.empty() ? nullptr : c.path.c_str(), c.key, c.buf,
                                       c.size, c.flags),
                  -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        // Every refusal records the library's own file name, not this test's.
        EXPECT_STREQ(VLIBCErrGetFile(), "lib/file_get_key_value");
    }
}

// ---- Matching one line -----------------------------------------------------------------------

TEST(FileLineKeyMatch, MatchesAndCutsAfterTheKeyPiece) {
    struct Case {
        const char *line;
        const char *key;
        int result;
        const char *lineAfter;
    } cases[] = {
        {"key=v\n", "key", 1, "key"},
        {" key = v", "key", 1, " key "},
        {"=key=v", "key", 1, "=key"},
        {"\"key\"=v", "key", 1, "\"key\""},
        {"key\n", "key", 1, "key\n"},
        {"key=v", "KEY", 0, "key"},
        {"#key=v", "#key", 0, "#key=v"},
        {";key=v", "key", 0, ";key=v"},
        {"  #key=v", "#key", 1, "  #key"},
        {"", "", 0, ""},
        {"===", "", 0, "==="},
        {"  =v", "", 1, "  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A writable copy, since the function writes a NUL into the line. c_str() shows the text
        // up to that NUL.
        std::string line = c.line;
        EXPECT_EQ(VLIBCFileLineKeyMatch(line.data(), c.key), c.result);
        EXPECT_STREQ(line.c_str(), c.lineAfter);
    }
    char line[] = "key=v";
    ResetErrorWord();
    // A null argument gives 0, not a match, and records VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "key"), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileLineKeyMatch(line, nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

// ---- Writing one key -------------------------------------------------------------------------

struct SetCase {
    const char *name;
    std::string before;
    const char *key;
    const char *value;
    const char *format;
    std::string after;
};

TEST(FileSetKeyValue, RewritesTheFile) {
    const std::string longLine = "junk=" + std::string(1 << 20, 'j') + "\n";
    const std::string withNul("x=\0y\nkey=1\n", 11);
    const std::string bigValue(1 << 20, 'v');
    // Only the first matching line is rewritten, keeping its key text and blanks up to the '='.
    // Later matches are dropped, other lines are kept byte for byte, and an absent key is appended
    // after an LF, which is added when the last line lacks one.
    const SetCase cases[] = {
        {"first line rewritten keeping its key text, later dropped", " key = old\nkey=old2\n",
         "key", "new", nullptr, " key =new\n"},
        {"other lines kept byte for byte", "# c\n\n[s]\na = 1\nkey=old\nb=2", "key", "new", nullptr,
         "# c\n\n[s]\na = 1\nkey=new\nb=2"},
        {"appended after a last line without LF", "a=1\nb=2", "key", "v", nullptr,
         "a=1\nb=2\nkey=v\n"},
        {"appended after a last line with LF", "a=1\n", "key", "v", nullptr, "a=1\nkey=v\n"},
        {"empty file gets just the line", "", "key", "v", nullptr, "key=v\n"},
        {"comment lines are not the key", "#key=1\n;key=2\n", "key", "v", nullptr,
         "#key=1\n;key=2\nkey=v\n"},
        {"leading '=' of the key text kept", "=key=old\n", "key", "new", nullptr, "=key=new\n"},
        {"line without '=' gets a value", "key\nnext=1\n", "key", "v", nullptr, "key=v\nnext=1\n"},
        {"quoted key keeps its quotes", "\"key\"=old\n", "key", "new", nullptr, "\"key\"=new\n"},
        {"caller's format", "extramsg=\"old\"\n", "extramsg", "Please upgrade first.",
         "%s=\"%s\"\n", "extramsg=\"Please upgrade first.\"\n"},
        {"format with %%", "", "k", "v", "%s=%s%%\n", "k=v%\n"},
        {"empty value", "key=old\n", "key", "", nullptr, "key=\n"},
        {"value with blanks, quotes and '='", "", "key", " \"a=b\" ", nullptr, "key= \"a=b\" \n"},
        {"NUL bytes of other lines kept", withNul, "key", "2", nullptr,
         std::string("x=\0y\nkey=2\n", 11)},
        {"1 MB line kept", longLine + "key=1\n", "key", "2", nullptr, longLine + "key=2\n"},
        {"1 MB value", "key=1\n", "key", bigValue.c_str(), nullptr, "key=" + bigValue + "\n"},
    };
    TempDir dir;
    const std::string path = dir / "conf";
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.before);
        ResetErrorWord();
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1);
        // A success leaves the error word at kNotSet.
        EXPECT_EQ(VLIBCErrGet(), kNotSet);
        EXPECT_EQ(ReadFile(path), c.after);
        // Nothing but the target file may remain in the directory, so no temporary file is left
        // behind.
        EXPECT_TRUE(OtherEntries(dir.path(), "conf").empty());
    }
}

TEST(FileSetKeyValue, WhatIsSetReadsBack) {
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "a=1\nkey = old\nb=2\n");
    // Values that the default format carries unchanged: inner blanks, '=', quotes not enclosing
    // the whole value, tabs and UTF-8.
    const char *values[] = {"x", "a b", "a=b", "'q'", "\"x", "with\ttab", "é ü"};
    char buffer[64];
    for (const char *value : values) {
        SCOPED_TRACE(value);
        ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "key", value, nullptr), 1);
        ASSERT_GT(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, sizeof buffer, 0), 0);
        EXPECT_STREQ(buffer, value);
    }
    // The quoting format carries what the plain one cannot: blanks at the ends, enclosing quotes,
    // the empty value.
    const char *quotedValues[] = {"  padded  ", "\"quoted\"", ""};
    for (const char *value : quotedValues) {
        SCOPED_TRACE(value);
        // The format wraps the value in double quotes, which the reader strips again.
        ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "key", value, "%s=\"%s\"\n"), 1);
        ASSERT_GT(VLIBCFileGetKeyValue(path.c_str(), "key", buffer, sizeof buffer, 0), 0);
        EXPECT_STREQ(buffer, value);
    }
    char other[8];
    // The neighbouring key is untouched: "2" is 1 byte, so the result is 2.
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "b", other, sizeof other, 0), 2);
    EXPECT_STREQ(other, "2");
}

TEST(FileSetKeyValue, KeepsOwnerGroupAndMode) {
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "key=old\n");
    // chown to arbitrary ids needs root.
    ASSERT_EQ(chown(path.c_str(), 1234, 4321), 0);
    // The mode includes the setgid bit.
    ASSERT_EQ(chmod(path.c_str(), 02640), 0);
    // The file is replaced, yet owner, group and all twelve mode bits must match the old file.
    ASSERT_EQ(VLIBCFileSetKeyValue(path.c_str(), "key", "new", nullptr), 1);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 4321u);
    EXPECT_EQ(status.st_mode & 07777, 02640u);
    EXPECT_EQ(ReadFile(path), "key=new\n");
}

TEST(FileSetKeyValue, CreatesAMissingFileWithTheDefaultPermissions) {
    TempDir dir;
    for (mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const std::string path = dir / ("new" + std::to_string(mask));
        // The child keeps the umask change away from the test process.
        const int status = RunInChild([&] {
            umask(mask);
            return VLIBCFileSetKeyValue(path.c_str(), "extramsg", "hello", "%s=\"%s\"\n") == 1 ? 0
                                                                                               : 1;
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // Example: umask 077 gives 0666 & ~077 = 0600.
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(ReadFile(path), "extramsg=\"hello\"\n");
    }
    // One file per mask and nothing else.
    EXPECT_EQ(OtherEntries(dir.path(), "").size(), 3u) << "no temporary file may be left";
}

// A write that fails part-way (the file size limit stands in for a full disk) leaves neither a
// partly written file nor a temporary file, whether the file existed or not.
TEST(FileSetKeyValue, FailedWriteLeavesNothingHalfWritten) {
    TempDir dir;
    const std::string existing = dir / "existing";
    const std::string missing = dir / "missing";
    const std::string before = "a=1\nkey=old\n" + std::string(1000, '#') + "\n";
    WriteFile(existing, before);
    const std::string value(64 * 1024, 'v');
    for (const std::string &path : {existing, missing}) {
        SCOPED_TRACE(path);
        const int status = RunInChild([&] {
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing
            // the child.
            signal(SIGXFSZ, SIG_IGN);
            // 4096 bytes is far below the 64 KiB value, so writing the new content fails part-way.
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            if (VLIBCFileSetKeyValue(path.c_str(), "key", value.c_str(), nullptr) != -1) {
                return 1;
            }
            return VLIBCErrGet() == VLIB_ERR_WRITE ? 0 : 2;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // The old file is byte for byte as before, and the missing one was never created.
    EXPECT_EQ(ReadFile(existing), before);
    EXPECT_FALSE(PathExists(missing));
    const std::vector<std::string> left = OtherEntries(dir.path(), "existing");
    EXPECT_TRUE(left.empty()) << left.front();
}

// Renaming onto a mount point fails (EBUSY): the temporary file must go, the target stays.
TEST(FileSetKeyValue, FailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "conf";
    const std::string source = dir / "source";
    WriteFile(path, "key=old\n");
    WriteFile(source, "key=mounted\n");
    // Needs root. The bind mount makes "conf" a mount point.
    ASSERT_EQ(mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ResetErrorWord();
    const int result = VLIBCFileSetKeyValue(path.c_str(), "key", "new", nullptr);
    // The code and the listing are taken before umount, so they show the state the failed call
    // left.
    const int code = VLIBCErrGet();
    const std::vector<std::string> left = OtherEntries(dir.path(), "conf");
    ASSERT_EQ(umount(path.c_str()), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, VLIB_ERR_RENAME);
    // Only the bind source remains besides "conf": the temporary file was removed.
    EXPECT_EQ(left, std::vector<std::string>{"source"});
    // The failed call wrote nothing through the mount either.
    EXPECT_EQ(ReadFile(source), "key=mounted\n");
    EXPECT_EQ(ReadFile(path), "key=old\n");
}

TEST(FileSetKeyValue, RefusesBadParametersAndLeavesTheFile) {
    TempDir dir;
    const std::string path = dir / "conf";
    const std::string before = "key=old\n\n\n#c\n";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string path;
        const char *key;
        const char *value;
        const char *format;
        int code;
    } cases[] = {
        {"null path", "", "key", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"null key", path, nullptr, "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"null value", path, "key", nullptr, nullptr, VLIB_ERR_BAD_PARAM},
        {"LF in the value", path, "key", "v\nsupportraid=yes", nullptr, VLIB_ERR_BAD_PARAM},
        {"LF in the key", path, "a\nb", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"empty key", path, "", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"'=' in the key", path, "key=x", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"comment key", path, "#key", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"key with blanks at an end", path, " key", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"quoted key", path, "\"key\"", "v", nullptr, VLIB_ERR_BAD_PARAM},
        {"format with %d", path, "key", "v", "%s=%d\n", VLIB_ERR_BAD_PARAM},
        {"format with three %s", path, "key", "v", "%s=%s%s\n", VLIB_ERR_BAD_PARAM},
        {"format with a width", path, "key", "v", "%10s=%s\n", VLIB_ERR_BAD_PARAM},
        {"format ending in %", path, "key", "v", "%s=%s%", VLIB_ERR_BAD_PARAM},
        {"directory", dir / "sub", "key", "v", nullptr, VLIB_ERR_OPEN},
        {"FIFO", dir / "fifo", "key", "v", nullptr, VLIB_ERR_OPEN},
        {"missing directory", dir / "none/conf", "key", "v", nullptr, VLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, before);
        ResetErrorWord();
        EXPECT_EQ(VLIBCFileSetKeyValue(c.path.empty() ? nullptr : c.path.c_str(), c.key, c.value,
                                       c.format),
                  -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        // No refusal may touch the real file, whichever path it was given.
        EXPECT_EQ(ReadFile(path), before);
    }
    // Besides the fixtures no entry, such as a temporary file, remains.
    const std::vector<std::string> expected = {"conf", "fifo", "sub"};
    std::vector<std::string> names = OtherEntries(dir.path(), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

// ---- Yes/no readers --------------------------------------------------------------------------

TEST(FileCheckKeyValue, ComparesIgnoringCase) {
    TempDir dir;
    const std::string path = dir / "conf";
    // A 511-byte value still compares equal, while a 512-byte one gives 0 even though it equals
    // the expected text.
    const std::string fits(511, 'y');
    const std::string tooLong(512, 'y');
    WriteFile(path, "a=yes\nb=\"Yes\"\nc=no\nd=\nfits=" + fits + "\ntooLong=" + tooLong + "\n");
    struct Case {
        const char *key;
        const char *expected;
        int result;
    } cases[] = {
        {"a", "YES", 1},
        {"b", "YES", 1},
        {"b", "yes", 1},
        {"c", "yes", 0},
        {"d", "", 0},
        {"e", "", 0},
        {"fits", fits.c_str(), 1},
        {"tooLong", tooLong.c_str(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(VLIBCFileCheckKeyValue(path.c_str(), c.key, c.expected), c.result);
    }
    ResetErrorWord();
    // A null key or expected text gives 0 and records VLIB_ERR_BAD_PARAM.
    EXPECT_EQ(VLIBCFileCheckKeyValue(path.c_str(), nullptr, "yes"), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileCheckKeyValue(path.c_str(), "a", nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST(FileCheckKeyValue, LogsAFailedReadAtDebugPriority) {
    testing_support::ClearSyslog();
    EXPECT_EQ(VLIBCFileCheckKeyValue("/tmp/no-such-conf", "runha", "yes"), 0);
    ASSERT_TRUE(testing_support::WaitForSyslog("VLIBCFileGetKeyValue(runha) failed [0x0900 "));
    for (const auto &line : testing_support::SyslogLines()) {
        if (line.text.find("VLIBCFileGetKeyValue(runha)") != std::string::npos) {
            // `& 7` keeps the level bits of the priority, which must be the debug level.
            EXPECT_EQ(line.priority & 7, LOG_DEBUG);
            // rfind(..., 0) == 0 tests that the text starts with the library file name.
            EXPECT_EQ(line.text.rfind("lib/file_check_key_value:", 0), 0u) << line.text;
        }
    }
}

// Each test runs against its own copy of the factory defaults file.
class ConfKey : public testing::Test {
  protected:
    // Saves the factory defaults file before each test and writes it back afterwards, so the tests
    // may overwrite it freely.
    void SetUp() override { saved_ = ReadFile(vela::kDefaultsInfoConf); }
    void TearDown() override { WriteFile(vela::kDefaultsInfoConf, saved_); }

  private:
    std::string saved_;
};

TEST_F(ConfKey, IsYesReadsTheFactoryDefaults) {
    WriteFile(vela::kDefaultsInfoConf,
              "a=yes\nb=\"YES\"\nc=yesno\nd=no\ne=\nf= yes \nsupport_g=y\n");
    struct Case {
        const char *key;
        int result;
    } cases[] = {{"a", 1}, {"b", 1}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 1}, {"g", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(VLIBCConfKeyIsYes(c.key), c.result);
    }
    EXPECT_EQ(VLIBCConfKeyIsYes(nullptr), 0);
}

TEST_F(ConfKey, SupportRaidIsReadOnceForTheProcess) {
    for (const char *first : {"yes", "no"}) {
        SCOPED_TRACE(first);
        WriteFile(vela::kDefaultsInfoConf, std::string("supportraid=") + first + "\n");
        const int expected = strcmp(first, "yes") == 0 ? 1 : 0;
        // A child gets a fresh process, so whatever value it keeps for the process starts unset
        // for each pass.
        const int status = RunInChild([&] {
            if (VLIBCConfSupportRaid() != expected) {
                return 1;
            }
            std::FILE *file = fopen(vela::kDefaultsInfoConf, "w");
            fprintf(file, "supportraid=%s\n", expected ? "no" : "yes");
            fclose(file);
            // The file now says the opposite, yet the second call must still return the first
            // answer.
            return VLIBCConfSupportRaid() == expected ? 0 : 2;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// ---- Touch and the regular-file test ---------------------------------------------------------

TEST(FileTouch, CreatesMissingFilesAndLeavesRegularOnes) {
    TempDir dir;
    const std::string created = dir / "marker";
    // A missing file is created empty, and 0 means success.
    EXPECT_EQ(VLIBCFileTouch(created.c_str()), 0);
    EXPECT_EQ(ReadFile(created), "");
    EXPECT_EQ(VLIBCFileIsRegular(created.c_str()), 1);

    const std::string existing = dir / "existing";
    WriteFile(existing, "content\n");
    // An existing regular file keeps its content.
    EXPECT_EQ(VLIBCFileTouch(existing.c_str()), 0);
    EXPECT_EQ(ReadFile(existing), "content\n");
}

TEST(FileTouch, FailuresAreLoggedAndNeverWait) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    testing_support::ClearSyslog();
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    // A null path is refused, logged with "Bad parameters" and recorded as VLIB_ERR_BAD_PARAM.
    EXPECT_TRUE(testing_support::WaitForSyslog("Bad parameters"));

    EXPECT_EQ(VLIBCFileTouch(dir.path().c_str()), -1);
    // The directory case is logged with the path and errno.
    EXPECT_TRUE(testing_support::WaitForSyslog("file exist: " + dir.path() + ", errno="));
    // A FIFO without a reader: opening it for writing must fail at once, not wait.
    EXPECT_EQ(VLIBCFileTouch((dir / "fifo").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
}

TEST(FileIsRegular, FollowsLinksAndAnswersOnlyForRegularFiles) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "none").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int result;
    } cases[] = {
        {dir / "file", 1}, {dir / "link", 1}, {dir / "dangling", 0}, {dir / "fifo", 0},
        {dir.path(), 0},   {dir / "none", 0}, {"/dev/null", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(VLIBCFileIsRegular(c.path.c_str()), c.result);
    }
    // A null path gives 0.
    EXPECT_EQ(VLIBCFileIsRegular(nullptr), 0);
}

// ---- Section headers -------------------------------------------------------------------------

TEST(FileEnumSection, ListsHeaderNames) {
    TempDir dir;
    const std::string path = dir / "iscsi_lun.conf";
    WriteFile(path,
              "[a]\n [b]\n[ c ]  \nkey=[x]\n[d] tail\n[]\n[x] y]\n[tab]\t\v\n#[e]\n"
              "[f]");
    List list(VLIBCSzListAlloc(0));
    // The list may move during the calls, so ownership goes to `raw` and is taken back with reset.
    VLIBSzList *raw = list.release();
    ASSERT_EQ(VLIBCSzListPush(&raw, "before"), 0);
    // The result, 7, is the list's count including "before", which was there earlier.
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &raw), 7);
    list.reset(raw);
    const std::vector<std::string> expected = {"before", "a", " c ", "", "x] y", "tab", "f"};
    EXPECT_EQ(Items(list.get()), expected);
}

TEST(FileEnumSection, HeaderLinesOver1023BytesEndTheListing) {
    TempDir dir;
    const std::string path = dir / "conf";
    List list(VLIBCSzListAlloc(0));
    VLIBSzList *raw = list.release();
    // 1023 bytes with the LF is the longest header taken; a long line that is no header is fine.
    const std::string fits = std::string("[").append(1020, 's').append("]\n");
    const std::string other = "key=" + std::string(1 << 20, 'v') + "\n";
    WriteFile(path, other + fits);
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &raw), 1);
    WriteFile(path, "[a]\n[" + std::string(1021, 's') + "]\n[b]\n");
    ResetErrorWord();
    // A 1024-byte header ends the listing with -1 and leaves the error word untouched. "[a]" was
    // already appended, and "[b]" is never reached.
    EXPECT_EQ(VLIBCFileEnumSection(path.c_str(), &raw), -1);
    EXPECT_EQ(VLIBCErrGet(), kNotSet);
    list.reset(raw);
    // The items appended before the stop stay in the list: the name from the first call, then "a".
    EXPECT_EQ(Items(list.get()), (std::vector<std::string>{std::string(1020, 's'), "a"}));
}

TEST(FileEnumSection, BadParameters) {
    TempDir dir;
    List list(VLIBCSzListAlloc(0));
    // The list keeps ownership, since no call here gets as far as moving it.
    VLIBSzList *raw = list.get();
    VLIBSzList *none = nullptr;
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileEnumSection(nullptr, &raw), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileEnumSection("/etc/velainfo.conf", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ResetErrorWord();
    // A pointer to a null list is refused like a null pointer.
    EXPECT_EQ(VLIBCFileEnumSection("/etc/velainfo.conf", &none), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileEnumSection((dir / "none").c_str(), &raw), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    ResetErrorWord();
    EXPECT_EQ(VLIBCFileEnumSection(dir.path().c_str(), &raw), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);
    // None of the refused calls appended an item.
    EXPECT_EQ(raw->count, 0);
}

}  // namespace
