// The BIOS update and RC power recovery on the sandbox's real boot partition, with the
// /dev/velabios stand-in answering the platform query and recording hardware commands, and a
// pseudo-terminal where models have the serial line to the hardware controller.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/appliance.h"
#include "support/hardware.h"
#include "update_step_fixture.h"
#include "updater/boot/bios.h"

namespace {

using boot_test::PartitionFile;
using boot_test::RemovePartitionFile;
using boot_test::SyncSyslog;
using boot_test::SyslogWith;
using testing_support::PathExists;
using updater::BootPartition;

// While this marker exists, RC power was switched on by a BIOS update; the fixture removes it
// before and after each test.
constexpr char kMarker[] = "/var/.updater_enable_rcpower";
constexpr char kDefaultImage[] = "default image\n";
constexpr char kRevision2Image[] = "revision 2 image\n";

class BiosUpdateTest : public boot_test::UpdateStepTest {
  protected:
    // Each test starts with no staged image and no marker, hardware version VELA-X86-920, an empty
    // revision and the default image in the update directory.
    void SetUp() override {
        UpdateStepTest::SetUp();
        RemovePartitionFile(BootPartition::kBoot, "bios.ROM");
        unlink(kMarker);
        SetHwVersion("VELA-X86-920\n");
        SetHwRevision("");
        WriteUpdateFile("bios.ROM", kDefaultImage);
    }
    void TearDown() override {
        RemovePartitionFile(BootPartition::kBoot, "bios.ROM");
        unlink(kMarker);
        UpdateStepTest::TearDown();
    }
};

// A result of 1 means the image was staged and 0 means nothing was staged; a null rcPower means
// there is no RC power setting at all.
struct ThresholdCase {
    const char *name;
    const char *build;
    int platform;
    const char *hwVersion;
    const char *rcPower;
    int result;
    bool rcPowerOn;  // command 0x5500 sent and the marker left
};

TEST_F(BiosUpdateTest, StagesBelowTheModelThreshold) {
    // The threshold is 2656 on platform 2 unless the hardware version starts with MD60+, and 3761
    // in every other case; a build at the threshold gives 0, and only a staged update on another
    // platform with RC power "no" switches it on.
    const ThresholdCase cases[] = {
        {"platform 2: below 2656", "2655", 2, "VELA-X86-920\n", "no", 1, false},
        {"platform 2: at 2656", "2656", 2, "VELA-X86-920\n", "no", 0, false},
        {"platform 2 on MD60+: below 3761", "3760", 2, "MD60+-j1\n", "no", 1, false},
        {"platform 2 on MD60+: at 3761", "3761", 2, "MD60+\n", "no", 0, false},
        {"other platform: below 3761, RC power off", "3760", 1, "VELA-X86-920\n", "no", 1, true},
        {"other platform: RC power on already", "100", 0, "VELA-X86-920\n", "yes", 1, false},
        {"other platform: no RC power setting", "100", 3, "VELA-X86-920\n", nullptr, 1, false},
        {"other platform: at 3761", "3761", 1, "VELA-X86-920\n", "no", 0, false},
        {"build that is not a number reads as 0", "new", 1, "VELA-X86-920\n", "yes", 1, false},
    };
    for (const ThresholdCase &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedVelabios velabios;
        velabios.SetPlatform(c.platform);
        SetRunningBuild(c.build);
        SetHwVersion(c.hwVersion);
        SetSystemInfo(c.rcPower);

        EXPECT_EQ(VELABiosUpdate(), c.result);

        std::optional<std::string> staged = PartitionFile(BootPartition::kBoot, "bios.ROM");
        EXPECT_EQ(staged.has_value(), c.result == 1);
        if (staged) {
            EXPECT_EQ(*staged, kDefaultImage);
        }
        const auto commands = velabios.Commands();
        // ASSERT stops the case before commands[0] is read from an empty list.
        ASSERT_EQ(commands.size(), c.rcPowerOn ? 1u : 0u);
        if (c.rcPowerOn) {
            EXPECT_EQ(commands[0].command, kHwCommandRCPowerOn);
            EXPECT_EQ(commands[0].length, 0);
        }
        EXPECT_EQ(PathExists(kMarker), c.rcPowerOn);
        RemovePartitionFile(BootPartition::kBoot, "bios.ROM");
        unlink(kMarker);
    }
}

TEST_F(BiosUpdateTest, RevisionTwoStagesItsOwnImageUnderTheCommonName) {
    SetRunningBuild("100");
    velabios_.SetPlatform(2);
    // The leading blank and the newline are ignored; the log shows the revision as "r2".
    SetHwRevision(" r2\n");
    WriteUpdateFile("bios_r2.ROM", kRevision2Image);
    EXPECT_EQ(VELABiosUpdate(), 1);
    EXPECT_EQ(PartitionFile(BootPartition::kBoot, "bios.ROM"), kRevision2Image);
    // The revision image is staged only under the common name bios.ROM.
    EXPECT_FALSE(PartitionFile(BootPartition::kBoot, "bios_r2.ROM"));
    SyncSyslog();
    EXPECT_EQ(SyslogWith("Current HW Revision=r2").size(), 1u);
}

TEST_F(BiosUpdateTest, MissingImagesFailBeforeAnyBuildCheck) {
    // This build is at or above every threshold in the table, yet the missing image still gives
    // -1, because image checks come first and "up to date" is never logged.
    SetRunningBuild("99999");
    SetHwRevision("r2\n");
    EXPECT_EQ(VELABiosUpdate(), -1) << "revision 2 without its image";
    SetHwRevision("");
    unlink((dir() / "bios.ROM").c_str());
    EXPECT_EQ(VELABiosUpdate(), -1) << "no default image";
    SyncSyslog();
    EXPECT_EQ(SyslogWith("BIOS upgrade needed file is not exist").size(), 1u);
    EXPECT_EQ(SyslogWith("Bios upgrade needed file does not existed").size(), 1u);
    EXPECT_TRUE(SyslogWith("BIOS is up to date").empty());
}

TEST_F(BiosUpdateTest, MissingRevisionEntryStagesTheDefaultImage) {
    SetRunningBuild("100");
    // A missing revision entry falls back to the default image, even though bios_r2.ROM is
    // present.
    SetHwRevision(nullptr);
    WriteUpdateFile("bios_r2.ROM", kRevision2Image);
    EXPECT_EQ(VELABiosUpdate(), 1);
    EXPECT_EQ(PartitionFile(BootPartition::kBoot, "bios.ROM"), kDefaultImage);
    SyncSyslog();
    EXPECT_EQ(SyslogWith("can't open /proc/sys/kernel/vela_hw_revision.").size(), 1u);
    EXPECT_EQ(SyslogWith("find no hw revision file, assuming the first revision.").size(), 1u);
}

TEST_F(BiosUpdateTest, UnreadableInputsFail) {
    const struct {
        const char *name;
        std::function<void(BiosUpdateTest *)> spoil;
        const char *message;
    } cases[] = {
        {"no build number", [](BiosUpdateTest *t) { t->SetRunningBuild(nullptr); },
         "Failed to get build number"},
        {"no hardware version", [](BiosUpdateTest *t) { t->SetHwVersion(""); },
         "Failed to get HW version"},
        {"no driver device",
         [](BiosUpdateTest *) { ASSERT_EQ(rename("/dev/velabios", "/dev/velabios.away"), 0); },
         "Read velabios fail!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The syslog is cleared for each case, so every expected message must appear exactly once.
        testing_support::ClearSyslog();
        SetRunningBuild("100");
        SetHwVersion("VELA-X86-920\n");
        c.spoil(this);
        EXPECT_EQ(VELABiosUpdate(), -1);
        // Moving the device back is attempted after every case; where it was never moved, rename
        // fails and the error is ignored.
        rename("/dev/velabios.away", "/dev/velabios");
        SyncSyslog();
        EXPECT_EQ(SyslogWith(c.message).size(), 1u);
        EXPECT_FALSE(PartitionFile(BootPartition::kBoot, "bios.ROM"));
    }
}

// An image that does not fit on the boot partition: the copy fails half-way, and what it wrote
// must not stay behind to be flashed at the next boot.
TEST_F(BiosUpdateTest, FailedCopyLeavesNoPartialImage) {
    SetRunningBuild("100");
    velabios_.SetPlatform(2);
    // The image is 40 MiB of 0xFF bytes.
    ASSERT_EQ(testing_support::RunShell("head -c 40M /dev/zero | tr '\\0' '\\377' > bios.ROM"), 0);
    EXPECT_EQ(VELABiosUpdate(), -1);
    EXPECT_FALSE(PartitionFile(BootPartition::kBoot, "bios.ROM"));
    SyncSyslog();
    EXPECT_EQ(SyslogWith("Failed to move bios rom, Err[1]").size(), 1u);
}

class RCPowerRecoverTest : public BiosUpdateTest {};

// Staging on platform 1 with RC power "no" sends the on command and leaves the marker; recovery
// then sends off and removes both the marker and the staged image.
TEST_F(RCPowerRecoverTest, SwitchesOffAndRemovesMarkerAndStagedImage) {
    SetRunningBuild("100");
    velabios_.SetPlatform(1);
    SetSystemInfo("no");
    ASSERT_EQ(VELABiosUpdate(), 1);
    ASSERT_TRUE(PathExists(kMarker));
    {
        boot_test::PartitionOpen boot(BootPartition::kBoot);  // the rollback opens it first
        EXPECT_EQ(VELARCPowerRecover(), 1);
    }
    const auto commands = velabios_.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].command, kHwCommandRCPowerOn);
    EXPECT_EQ(commands[1].command, kHwCommandRCPowerOff);
    EXPECT_FALSE(PathExists(kMarker));
    EXPECT_FALSE(PartitionFile(BootPartition::kBoot, "bios.ROM"));
}

TEST_F(RCPowerRecoverTest, FailsWithoutMarkerOrCommand) {
    SetSystemInfo("no");
    // Even with no marker, the off command is sent before the call returns 0.
    EXPECT_EQ(VELARCPowerRecover(), 0) << "no marker";
    ASSERT_EQ(velabios_.Commands().size(), 1u) << "RC power is switched off first";
    EXPECT_EQ(velabios_.Commands()[0].command, kHwCommandRCPowerOff);

    testing_support::WriteFile(kMarker, "");
    ASSERT_EQ(rename("/dev/velabios", "/dev/velabios.away"), 0);
    // When off cannot be sent because the device is gone, the call returns 0 and the marker stays.
    EXPECT_EQ(VELARCPowerRecover(), 0) << "RC power cannot be switched off";
    ASSERT_EQ(rename("/dev/velabios.away", "/dev/velabios"), 0);
    EXPECT_TRUE(PathExists(kMarker));

    SetSystemInfo("yes");
    // With RC power already "yes", no command is sent, the marker is removed and the call returns
    // 1.
    EXPECT_EQ(VELARCPowerRecover(), 1) << "RC power left alone";
    EXPECT_EQ(velabios_.Commands().size(), 1u);
    EXPECT_FALSE(PathExists(kMarker));
    SyncSyslog();
    // Across the three calls, each failure message is logged exactly once.
    EXPECT_EQ(SyslogWith(std::string("Can't remove ") + kMarker).size(), 1u);
    EXPECT_EQ(SyslogWith("Failed to set RCPower off").size(), 1u);
}

}  // namespace
