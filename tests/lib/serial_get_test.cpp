// Serial readers against the sandbox's kernel entries and the DVOS serial file: at most 35 bytes,
// one line feed dropped, an empty buffer with 0x0D00 when the serial does not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_identity.h"
#include "vlib_platform.h"

using testing_support::ClearErrorWord;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::SyslogLines;
using testing_support::WaitForSyslog;
using testing_support::WriteFile;

namespace {

// Recorded as the error word's file just before the calls that must leave the word alone; reading
// it back afterwards shows that none of them wrote the word.
constexpr char kUnit[] = "tests/serial_get";

// Restores a kernel entry of the sandbox as the profile made it.
class SavedEntry {
  public:
    // Takes its snapshot at construction, before the test touches the entry, so the destructor can
    // put back exactly what the sandbox profile had there.
    explicit SavedEntry(const char *path)
        : path_(path), existed_(PathExists(path)), content_(ReadFile(path)) {}
    // Writes back the saved content, or deletes the entry when it did not exist before. A test can
    // then create, rewrite or unlink the entry freely.
    ~SavedEntry() {
        if (existed_) {
            WriteFile(path_, content_);
        } else {
            unlink(path_.c_str());
        }
    }

  private:
    std::string path_;
    bool existed_;
    std::string content_;
};

struct Case {
    const char *content;
    int size;
    const char *expected;  // null: the buffer must be all zero bytes, with code 0x0D00
};

// Each row is written to the file and read with size bytes. "ABCDEFGHIJ\n" with size 10 fails: ten
// characters plus the terminator need 11. With size 11 it fits. A 40-digit line read with size 64
// is cut to its first 35 digits. A 35-digit line read with size 36 fits exactly.
const Case kCases[] = {
    {"ABCDEFGHIJ\n", 11, "ABCDEFGHIJ"},
    {"ABCDEFGHIJ\n", 10, nullptr},
    {"ABCDEFGHIJ", 11, "ABCDEFGHIJ"},
    {"ABCDEFGHIJ", 1, nullptr},
    {"ABC\n\n", 16, "ABC\n"},  // only one line feed goes
    {"\n", 1, ""},
    {"", 1, ""},
    {"0123456789012345678901234567890123456789\n", 64, "01234567890123456789012345678901234"},
    {"01234567890123456789012345678901234\n", 36, "01234567890123456789012345678901234"},
};

// Runs `read` over the table with `path` holding each case's content.
template <class Read>
void CheckCases(const char *path, Read read) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.content << "\" size " << c.size);
        WriteFile(path, c.content);
        ClearErrorWord();
        // Every byte starts as 'x', so a byte written beyond the size given is visible afterwards.
        char buf[80];  // larger than every case's size
        memset(buf, 'x', sizeof(buf));
        // The reader returns 0 even when the serial does not fit; only the zeroed buffer and the
        // error word show that case.
        EXPECT_EQ(read(buf, c.size), 0);
        if (c.expected != nullptr) {
            EXPECT_STREQ(buf, c.expected);
            EXPECT_EQ(VLIBCErrGet(), 0);
        } else {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(c.size)),
                      std::string(static_cast<size_t>(c.size), '\0'));
            EXPECT_EQ(buf[c.size], 'x') << "nothing past the buffer is written";
            EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        }
    }
}

// A 36-byte buffer holds the longest serial, 35 bytes, plus its terminator. The expected strings
// are the values the sandbox profile writes.
TEST(SerialNumberGet, ProfileSerials) {
    char buf[36];
    ASSERT_EQ(VLIBCHwSerialGet(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "2150PDN123456");
    ASSERT_EQ(VLIBCCustomSerialGet(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "CUSTOM0001");
}

// Both entries are saved before CheckCases overwrites them. The destructors restore them when the
// test ends, in reverse order of declaration.
TEST(SerialNumberGet, KernelEntryCases) {
    SavedEntry serial(vela::platform::kSerial);
    SavedEntry custom(vela::platform::kCustomSerial);
    CheckCases(vela::platform::kSerial,
               [](char *buf, int size) { return VLIBCSerialNumberGet(buf, size, VLIB_SERIAL_HW); });
    CheckCases(vela::platform::kCustomSerial, [](char *buf, int size) {
        return VLIBCSerialNumberGet(buf, size, VLIB_SERIAL_CUSTOM);
    });
}

TEST(SerialNumberGet, BadArgumentsAndMissingEntry) {
    char buf[36];
    for (int size : {0, -1}) {
        SCOPED_TRACE(size);
        ClearErrorWord();
        EXPECT_EQ(VLIBCSerialNumberGet(buf, size, VLIB_SERIAL_HW), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    ClearErrorWord();
    EXPECT_EQ(VLIBCSerialNumberGet(nullptr, 36, VLIB_SERIAL_HW), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);

    // An unknown kind or an entry that cannot be read fail without touching the error word.
    VLIBCErrSet(VLIB_ERR_RENAME, kUnit, 1);
    // Kinds 2 and -1 are neither VLIB_SERIAL_HW nor VLIB_SERIAL_CUSTOM.
    EXPECT_EQ(VLIBCSerialNumberGet(buf, sizeof(buf), 2), -1);
    EXPECT_EQ(VLIBCSerialNumberGet(buf, sizeof(buf), -1), -1);
    {
        // The inner scope restores the custom entry before the error word is checked. The error
        // word must still hold VLIB_ERR_RENAME and kUnit from the set made above.
        SavedEntry custom(vela::platform::kCustomSerial);
        unlink(vela::platform::kCustomSerial);
        EXPECT_EQ(VLIBCCustomSerialGet(buf, sizeof(buf)), -1);
    }
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_RENAME);
    EXPECT_STREQ(VLIBCErrGetFile(), kUnit);
}

class DvosSerial : public ::testing::Test {
  protected:
    static constexpr char kTop[] = "/usr/vela";
    void SetUp() override {
        // Remembers whether /usr/vela had to be made. TearDown then removes the whole top only
        // when this fixture created it, and otherwise just the serial file.
        createdTop_ = !PathExists(kTop);
        std::filesystem::create_directories(
            std::filesystem::path(VLIB_DVOS_SERIAL_PATH).parent_path());
    }
    void TearDown() override { RemoveTree(createdTop_ ? kTop : VLIB_DVOS_SERIAL_PATH); }

  private:
    bool createdTop_ = false;
};

TEST_F(DvosSerial, Cases) {
    CheckCases(VLIB_DVOS_SERIAL_PATH, VLIBCDvosSerialGet);
}

TEST_F(DvosSerial, FailuresCarryTheirCodes) {
    char buf[36];
    // A missing file fails at open. A directory in its place opens but cannot be read, so it fails
    // with the read code instead.
    unlink(VLIB_DVOS_SERIAL_PATH);
    EXPECT_EQ(VLIBCDvosSerialGet(buf, sizeof(buf)), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_OPEN);

    ASSERT_EQ(mkdir(VLIB_DVOS_SERIAL_PATH, 0755), 0);
    EXPECT_EQ(VLIBCDvosSerialGet(buf, sizeof(buf)), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_READ);
    rmdir(VLIB_DVOS_SERIAL_PATH);

    ClearErrorWord();
    EXPECT_EQ(VLIBCDvosSerialGet(nullptr, 36), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (NULL != buf)=[0]"));
    ClearErrorWord();
    EXPECT_EQ(VLIBCDvosSerialGet(buf, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (0 < size)=[0]"));
    // Every argument message in the log, not just the two awaited above, must carry the user
    // facility at error priority.
    for (const auto &line : SyslogLines()) {
        if (line.text.find("Invaild Argument") != std::string::npos) {
            EXPECT_EQ(line.priority, LOG_USER | LOG_ERR) << line.text;
        }
    }
}

}  // namespace
