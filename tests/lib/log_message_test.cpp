// The logging helper's prefixes, the appended error word, and "%m" naming the caller's errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/appliance.h"
#include "vlib_error.h"
#include "vlib_log.h"

using testing_support::SyslogLines;
using testing_support::WaitForSyslog;

namespace {

constexpr char kUnit[] = "updater";

// The one captured message that contains `fragment`.
testing_support::SyslogLine Captured(const std::string &fragment) {
    EXPECT_TRUE(WaitForSyslog(fragment)) << fragment;
    for (const auto &line : SyslogLines()) {
        if (line.text.find(fragment) != std::string::npos) {
            return line;
        }
    }
    return {-1, ""};
}

TEST(LogMessage, UnitLinePrefixAtChosenPriority) {
    // The prefix carries the line number of the VLOG call, which is the next line.
    const int line = __LINE__ + 1;
    VLOG(LOG_ERR, "Start %s %d", "alpha", 1);
    auto message = Captured("Start alpha 1");
    EXPECT_EQ(message.text, "updater:" + std::to_string(line) + " Start alpha 1");
    EXPECT_EQ(message.priority & LOG_PRIMASK, LOG_ERR);
    // This test calls no openlog, so the facility stays LOG_USER.
    EXPECT_EQ(message.priority & LOG_FACMASK, LOG_USER) << "no openlog: default facility";

    VLOG(LOG_INFO, "retry %d", 3);
    EXPECT_EQ(Captured("retry 3").priority & LOG_PRIMASK, LOG_INFO);
}

TEST(LogMessage, OperationPrefix) {
    const int line = __LINE__ + 1;
    VLOG_OP(LOG_ERR, "VELABootVerifyPatch", "checksum of %s differs", "zImage");
    EXPECT_EQ(Captured("checksum of zImage").text,
              "VELABootVerifyPatch(" + std::to_string(line) + "): checksum of zImage differs");
}

TEST(LogMessage, PlainMessageHasNoPrefix) {
    VLOG_PLAIN(LOG_CRIT, "plain text %d", 7);
    auto message = Captured("plain text 7");
    EXPECT_EQ(message.text, "plain text 7");
    EXPECT_EQ(message.priority & LOG_PRIMASK, LOG_CRIT);
}

TEST(LogMessage, ErrorWordAppended) {
    VLIBCErrSet(VLIB_ERR_KEY_NOT_FOUND, "lib/file_get_key_value", 42);
    // The error word set just above is appended directly after the text, with no space.
    VLOG_ERRWORD(LOG_ERR, "Failed to VLIBCFileSetKeyValue");
    EXPECT_NE(Captured("Failed to VLIBCFileSetKeyValue[0x2000 lib/file_get_key_value:42]").priority,
              -1);
    // The word is still readable after logging, so logging does not clear it.
    EXPECT_EQ(vela::ErrorWordText(), "[0x2000 lib/file_get_key_value:42]");
}

TEST(LogMessage, PercentMNamesCallersErrno) {
    errno = ENOENT;
    VLOG(LOG_ERR, "open failed (%m)");
    EXPECT_NE(Captured("open failed (No such file or directory)").priority, -1);
    // "%m" expands from the errno the caller set, and logging leaves errno unchanged.
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
