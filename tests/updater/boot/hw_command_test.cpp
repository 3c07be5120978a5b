// The hardware-access layer: version and revision readers against the product kernel entries,
// and hardware commands over the serial line (a pseudo-terminal) and through the hardware
// driver's request (the /dev/velabios stand-in). The serial-line flag is kept per process, so
// every command here is sent from a fresh child.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "support/appliance.h"
#include "support/hardware.h"
#include "support/storage.h"
#include "update_step_fixture.h"
#include "updater/boot/bios.h"
#include "vlib_platform.h"

namespace {

using testing_support::RunInChild;
using testing_support::ScopedFileRestore;
using testing_support::ScopedSerialLine;
using testing_support::ScopedVelabios;
using testing_support::WriteFile;

// The defaults file that decides whether hardware commands go over the serial line; each test
// rewrites it and the fixture puts it back.
constexpr char kDefaultsConf[] = "/etc.defaults/velainfo.conf";

// One reader case: `size` is the buffer length passed to the reader, `result` its expected return,
// and `text` the expected buffer, checked only when `result` is 0.
struct EntryCase {
    const char *name;
    const char *content;  // null: the entry is missing
    int size;
    int result;
    const char *text;
};

// The cases pin the cuts: the model text ends at the first "-j" with no newline kept, only the
// first line is read, and a length of 5 yields 4 characters and the terminator.
TEST(HwVersionGet, ReadsTheModelLine) {
    const EntryCase cases[] = {
        {"plain", "VELA-X86-920\n", 32, 0, "VELA-X86-920\n"},
        {"cut at -j", "MX70+-j2\n", 32, 0, "MX70+"},
        {"cut at the first -j", "MD60+-ja-jb\n", 32, 0, "MD60+"},
        {"one line only", "MX90+\nsecond\n", 32, 0, "MX90+\n"},
        {"bounded by the buffer", "VELA-X86-920\n", 5, 0, "VELA"},
        {"empty entry", "", 32, -1, ""},
        {"missing entry", nullptr, 32, -1, ""},
    };
    ScopedFileRestore restore(vela::platform::kHwVersion);
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content == nullptr) {
            unlink(vela::platform::kHwVersion);
        } else {
            WriteFile(vela::platform::kHwVersion, c.content);
        }
        // The buffer is zeroed again for each case, so one case's text cannot show through in the
        // next.
        char buffer[32];
        memset(buffer, 0, sizeof(buffer));
        ASSERT_EQ(VELAHwVersionGet(buffer, c.size), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buffer, c.text);
        }
    }
    // A null buffer is refused before the entry is read.
    EXPECT_EQ(VELAHwVersionGet(nullptr, 32), -1);
}

// Blanks are trimmed and an empty entry reads as success with an empty string; a length of 4 fits
// "r2x" and the terminator.
TEST(HwRevisionGet, ReadsTheTrimmedRevision) {
    const EntryCase cases[] = {
        {"second revision", "r2\n", 4, 0, "r2"},
        {"blanks trimmed", " r2 \n", 8, 0, "r2"},
        {"empty entry is the first revision", "", 4, 0, ""},
        {"bounded by the buffer", "r2x\n", 4, 0, "r2x"},
        {"missing entry", nullptr, 4, -1, ""},
    };
    ScopedFileRestore restore(vela::platform::kHwRevision);
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared on every pass, so after the loop it holds only the messages of the
        // last case, the missing entry.
        testing_support::ClearSyslog();
        if (c.content == nullptr) {
            unlink(vela::platform::kHwRevision);
        } else {
            WriteFile(vela::platform::kHwRevision, c.content);
        }
        // Starting from "junk" shows that the empty-entry case really writes an empty string
        // rather than leaving the buffer alone.
        char buffer[8] = "junk";
        ASSERT_EQ(VELAHwRevisionGet(buffer, c.size), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buffer, c.text);
        }
    }
    // Both messages come from the missing-entry case, the last one run; the first waits up to 100
    // ms.
    EXPECT_TRUE(testing_support::WaitForSyslog("external/external_hw_revision_get:",
                                               std::chrono::milliseconds(100)));
    EXPECT_TRUE(testing_support::WaitForSyslog(std::string("can't open ") +
                                               vela::platform::kHwRevision + "."));
    EXPECT_EQ(VELAHwRevisionGet(nullptr, 4), -1);
    EXPECT_TRUE(testing_support::WaitForSyslog("parameter error."));
}

// The serial-line flag is read once per process: each case runs in a child of its own.
class HwCommand : public ::testing::Test {
  protected:
    // Writes only `unique` and `supportuart2`, so the flag is the one thing that differs between
    // tests.
    void UseSerialLine(bool yes) {
        WriteFile(kDefaultsConf, std::string("unique=\"vela_x86_64_vs920\"\nsupportuart2=\"") +
                                     (yes ? "yes" : "no") + "\"\n");
    }

    ScopedFileRestore conf_{kDefaultsConf};
    ScopedVelabios velabios_;
};

TEST_F(HwCommand, SerialLineSendsTheCommandByteAt9600Baud8N1) {
    UseSerialLine(true);
    const struct {
        int command;
        const char *byte;
    } cases[] = {{kHwCommandRCPowerOn, "q"}, {kHwCommandRCPowerOff, "p"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.byte);
        ScopedSerialLine line;
        ASSERT_TRUE(line.ok());
        // The line starts out with parity, two stop bits, canonical mode, echo and 115200 baud, so
        // the checks below show that VELAHwCommand sets 9600 8N1 raw mode itself.
        termios dirty = *line.Settings();
        dirty.c_cflag |= PARENB | CSTOPB;
        dirty.c_lflag |= ICANON | ECHO;
        cfsetspeed(&dirty, B115200);
        ASSERT_TRUE(line.Apply(dirty));
        // The child exits 0 only when the command returns 0, so an expected status of 0 means
        // success.
        EXPECT_EQ(RunInChild([&] { return VELAHwCommand(c.command, 0, nullptr) == 0 ? 0 : 1; }), 0);
        EXPECT_EQ(line.Received(), c.byte);
        std::optional<termios> settings = line.Settings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(cfgetispeed(&*settings), B9600);
        EXPECT_EQ(cfgetospeed(&*settings), B9600);
        EXPECT_EQ(settings->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(settings->c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(settings->c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(settings->c_lflag, 0u);
    }
    // With the serial flag on, the driver request is never made.
    EXPECT_TRUE(velabios_.Commands().empty());
}

TEST_F(HwCommand, SerialLineFailuresAndNegativeLength) {
    UseSerialLine(true);
    testing_support::ClearSyslog();
    // Without the device node the open fails with errno 2, which the expected log line carries.
    unlink("/dev/ttyS1");
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, 0, nullptr) == -1; }),
              1 << 8);
    EXPECT_TRUE(testing_support::WaitForSyslog("open uart2 error, error=(2)"));
    // Any message naming uart2 must be the open error, so no later uart2 message follows a failed
    // open.
    for (const auto &line : testing_support::SyslogLines()) {
        if (line.text.find("uart2") != std::string::npos) {
            EXPECT_EQ(line.text.rfind("open uart2 error", 0), 0u) << line.text;
        }
    }

    ScopedSerialLine line;
    ASSERT_TRUE(line.ok());
    // RunInChild returns the raw wait status, so `1 << 8` is exit code 1, meaning the predicate
    // held. These pin the serial-line answers: a negative length with data returns 0, and a
    // positive length without data or an unknown command returns -1.
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, -1, "x") == 0; }), 1 << 8);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, 1, nullptr) == -1; }),
              1 << 8);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(0x1234, 0, nullptr) == -1; }), 1 << 8);
    // None of the three calls wrote a byte to the line.
    EXPECT_EQ(line.Received(std::chrono::milliseconds(100)), "");
}

TEST_F(HwCommand, DriverRequestCarriesTheRecord) {
    UseSerialLine(false);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, 0, nullptr) == 0; }),
              1 << 8);
    // 200 bytes, more than the record holds, to show the clamp below.
    const std::string data(200, 'd');
    EXPECT_EQ(RunInChild([&] { return VELAHwCommand(-2, 200, data.data()) == 0; }), 1 << 8);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOff, 3, "abc") == 0; }),
              1 << 8);

    // One record per child, in call order.
    const auto records = velabios_.Commands();
    ASSERT_EQ(records.size(), 3u);
    // The power-on command arrives as 0x5500 with a 128-byte data field that stays all zero when
    // no data is given.
    EXPECT_EQ(records[0].command, 0x5500);
    EXPECT_EQ(records[0].length, 0);
    EXPECT_EQ(records[0].data, std::string(128, '\0'));
    EXPECT_EQ(records[1].command, -2) << "the command is sign-extended";
    // The 200-byte request is clamped to a length of 127, and only 127 bytes are copied.
    EXPECT_EQ(records[1].length, 127);
    EXPECT_EQ(records[1].data, std::string(127, 'd') + '\0') << "byte 143 stays 0";
    EXPECT_EQ(records[2].command, 0x5600);
    EXPECT_EQ(records[2].length, 3);
    EXPECT_EQ(records[2].data, "abc" + std::string(125, '\0'));
}

TEST_F(HwCommand, DriverRequestResultAndRefusals) {
    UseSerialLine(false);
    // The driver's result becomes the command's return value, and so the child's exit code: 7
    // yields a status of `7 << 8`.
    velabios_.SetCommandResult(7);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, 0, nullptr); }), 7 << 8);
    // A negative length returns -1 without data and 0 with data; neither reaches the driver, which
    // keeps the count at the single first record.
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, -5, nullptr) == -1; }),
              1 << 8);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, -5, "x") == 0; }), 1 << 8);
    EXPECT_EQ(velabios_.Commands().size(), 1u) << "a negative length sends nothing";

    // Moving the node away makes the open fail. It is moved back before any assertion can end the
    // test, so the fixture still finds it.
    ASSERT_EQ(rename("/dev/velabios", "/dev/velabios.away"), 0);
    EXPECT_EQ(RunInChild([] { return VELAHwCommand(kHwCommandRCPowerOn, 0, nullptr) == -1; }),
              1 << 8);
    ASSERT_EQ(rename("/dev/velabios.away", "/dev/velabios"), 0);
    EXPECT_EQ(velabios_.Commands().size(), 1u);
}

// The BIOS update switches RC power on over the serial line on models that have one.
class SerialLineBiosUpdate : public boot_test::UpdateStepTest {
  protected:
    // The marker and any bios.ROM left by an earlier test are removed, so the assertions can only
    // be met by this run.
    void SetUp() override {
        UpdateStepTest::SetUp();
        unlink(kMarker);
        boot_test::RemovePartitionFile(updater::BootPartition::kBoot, "bios.ROM");
    }
    void TearDown() override {
        unlink(kMarker);
        boot_test::RemovePartitionFile(updater::BootPartition::kBoot, "bios.ROM");
        UpdateStepTest::TearDown();
    }
    static constexpr char kMarker[] = "/var/.updater_enable_rcpower";
};

// Running build 100, platform 1 and the user's RC power setting "no" lead the update to send the
// power-on byte "q" over the line. The child exits 1, nothing goes to the driver, the marker is
// created and the image lands on the boot partition.
TEST_F(SerialLineBiosUpdate, RCPowerOnSendsQ) {
    WriteUpdateFile("bios.ROM", "image\n");
    SetRunningBuild("100");
    SetHwVersion("VELA-X86-920\n");
    SetHwRevision("");
    velabios_.SetPlatform(1);
    SetSystemInfo("no");
    UseSerialLine(true);
    ScopedSerialLine line;
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(RunInChild([] { return VELABiosUpdate(); }), 1 << 8);
    EXPECT_EQ(line.Received(), "q");
    EXPECT_TRUE(velabios_.Commands().empty());
    EXPECT_TRUE(testing_support::PathExists(kMarker));
    EXPECT_EQ(boot_test::PartitionFile(updater::BootPartition::kBoot, "bios.ROM"), "image\n");
}

}  // namespace
