// The outside-input pieces of the volume-wide check: user texts filled in without printf, cut at
// character boundaries and kept to one reason-file line; the office package's major version; the
// iSCSI LUN free-space limit.
#include <gtest/gtest.h>

#include <string>

#include "checks_test_util.h"
#include "support/appliance.h"
#include "updater/checks/full_volume_check.h"

using testing_support::TempDir;
using testing_support::WriteFile;
using namespace updater::checks;

namespace {

// Each case fills "VOS 6.0-7321" into the format. Only the first %s is replaced, and a %% ahead of
// it collapses to one %. Every other sequence is copied as written, including a second %s, a lone
// trailing % and conversions such as %n. An empty format gives an empty text.
TEST(FormatUserText, OnlyTheFirstPercentSIsFilledIn) {
    struct Case {
        const char *format;
        const char *expected;
    } cases[] = {
        {"Install %s first.", "Install VOS 6.0-7321 first."},
        {"%s", "VOS 6.0-7321"},
        {"no conversion", "no conversion"},
        {"%s and %s", "VOS 6.0-7321 and %s"},
        {"100%% of %s", "100% of VOS 6.0-7321"},
        {"%n%p%x%d%.9999s %", "%n%p%x%d%.9999s %"},
        {"%%s then %s", "%s then VOS 6.0-7321"},
        {"ends in %", "ends in %"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatUserText(c.format, "VOS 6.0-7321"), c.expected);
    }
    // The filled-in text is not read for conversions again.
    EXPECT_EQ(FormatUserText("[%s] %s", "%s%n"), "[%s%n] %s");
}

// The limit is in bytes, and a multi-byte character that would cross it is dropped whole. "ab"
// plus the three-byte character is five bytes, so a limit of 4 keeps only "ab" while 5 keeps all
// of it.
TEST(CutText, NeverInsideACharacter) {
    const std::string euro = "\xe2\x82\xac";  // three bytes
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"short", 511, "short"},
        {"abcdef", 3, "abc"},
        {"ab" + euro, 4, "ab"},
        {"ab" + euro, 5, "ab" + euro},
        {"a" + euro + euro, 6, "a" + euro},
        {std::string(10, '\x80'), 4, std::string(4, '\x80')},  // not UTF-8: cut at the byte
        {"abc", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CutText(c.text, c.max), c.expected);
    }
}

// Each \r and each \n becomes its own space, so "\r\n" turns into two spaces and the length is
// unchanged. Markup passes through as is.
TEST(ReasonFileValue, LineBreaksBecomeSpaces) {
    EXPECT_EQ(ReasonFileValue("a\nreason=b\rc\r\n"), "a reason=b c  ");
    EXPECT_EQ(ReasonFileValue("<li>plain</li><br>"), "<li>plain</li><br>");
}

// The boundary is inclusive: 104857600 and everything below it, zero included, counts as low, and
// one more does not.
TEST(LunSpaceIsLow, TheLimitItselfIsLow) {
    EXPECT_TRUE(LunSpaceIsLow(0));
    EXPECT_TRUE(LunSpaceIsLow(104857600));
    EXPECT_FALSE(LunSpaceIsLow(104857601));
}

// The value of the version key is split at dots and empty tokens are skipped. The result is the
// leading digits of the first remaining token, so "02beta.1" gives 2. A token without a leading
// digit, an empty or all-dot value, an overlong digit run, a file without the key, a missing file
// or a directory each give -1.
TEST(OfficeMajorVersion, LeadingDigitsOfTheFirstToken) {
    TempDir dir;
    const std::string info = dir / "INFO";
    struct Case {
        std::string content;
        int expected;
    } cases[] = {
        {"version=\"2.3.1\"\n", 2},
        {"version=\"1\"\n", 1},
        {"version=\"3.0-0100\"\n", 3},
        {"version=\"02beta.1\"\n", 2},
        {"version=\".1.2\"\n", 1},  // empty tokens are skipped
        {"version=\"beta\"\n", -1},
        {"version=\"...\"\n", -1},
        {"version=\"\"\n", -1},
        {"version=\"9999999.1\"\n", -1},
        {"version=\"" + std::string(31, '2') + "\"\n", -1},
        {"version=\"" + std::string(40, '1') + "\"\n", -1},
        {"name=\"Spreadsheet\"\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(info, c.content);
        EXPECT_EQ(OfficeMajorVersion(info.c_str()), c.expected);
    }
    EXPECT_EQ(OfficeMajorVersion((dir / "missing").c_str()), -1);
    EXPECT_EQ(OfficeMajorVersion(dir.path().c_str()), -1);
}

// The two failures log differently: the overlong value yields a line with the bracketed prefix,
// while a token without digits is named in the message.
TEST(OfficeMajorVersion, FailuresSayWhy) {
    TempDir dir;
    const std::string info = dir / "INFO";
    testing_support::ClearSyslog();
    WriteFile(info, "version=\"" + std::string(40, '1') + "\"\n");
    EXPECT_EQ(OfficeMajorVersion(info.c_str()), -1);
    WriteFile(info, "version=\"beta.2\"\n");
    EXPECT_EQ(OfficeMajorVersion(info.c_str()), -1);
    checks_test::SyncSyslog();
    EXPECT_FALSE(checks_test::SyslogWith("Failed to get Office version [0x0100 ").empty());
    EXPECT_TRUE(checks_test::LoggedAs("updater_util", "Failed to get Office version from beta.2"));
}

}  // namespace
