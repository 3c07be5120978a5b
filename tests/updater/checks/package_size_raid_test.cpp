// CheckPackageSize on a RAID model: the system partition measured on a real /dev/md0, real data
// volumes, and the installed system on /dev/md0 mounted at /tmpRoot in network-install mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checks_test_util.h"
#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checks/package_size.h"
#include "updater/common/result_codes.h"
#include "updater/common/updater_settings.h"
#include "updater/mounts/system_partition.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/status/extra_message.h"
#include "updater/status/status_report.h"

using checks_test::Keys;
using checks_test::LoggedAs;
using checks_test::ReleaseKeys;
using testing_support::IsMountPoint;
using testing_support::ReadFile;
using testing_support::ScopedBlockDevice;
using testing_support::ScopedFileRestore;
using testing_support::ScopedMount;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr char kUnique[] = "vela_x86_64_vs920";
constexpr char kMd0[] = "/dev/md0";
// Byte counts; a device size divided by kKib is the KiB capacity shown in the log message.
constexpr off_t kKib = 1024;
constexpr off_t kMib = 1024 * 1024;

// The model supports RAID: its system partition is /dev/md0.
class RaidModel : public ::testing::Test {
  protected:
    // supportraid=yes sends the size check and the device path to /dev/md0.
    static void SetUpTestSuite() {
        defaults_ = new ScopedFileRestore("/etc.defaults/velainfo.conf");
        version_ = new ScopedFileRestore("/etc.defaults/VERSION");
        WriteFile("/etc.defaults/velainfo.conf",
                  checks_test::KeyValueText({{"unique", kUnique}, {"supportraid", "yes"}}));
    }
    static void TearDownTestSuite() {
        delete version_;
        delete defaults_;
    }

    // Each test starts without a message file or update log, so ExtraMessage and the log hold only
    // what this test's check wrote. The running system starts at 7.0-40000.
    void SetUp() override {
        testing_support::ClearSyslog();
        unlink(updater::kMessageFile);
        unlink(updater::kUpdateLogFile);
        RunningSystem(ReleaseKeys("7", "0", "40000", "7.0"));
    }
    // /tmpRoot is unmounted first, since a network-install check mounts /dev/md0 there.
    void TearDown() override {
        testing_support::UnmountAll(updater::kTmpRootPath);
        unlink(updater::kMessageFile);
        unlink(updater::kUpdateLogFile);
    }

    static void RunningSystem(const Keys &version) {
        WriteFile("/etc.defaults/VERSION", checks_test::KeyValueText(version));
    }
    // This overload writes the record as given; the next builds a patch record from the release,
    // both sizes and the unique key.
    void Update(const Keys &keys) {
        WriteFile(update_ / "VERSION", checks_test::KeyValueText(keys));
    }
    void Update(const Keys &release, long long extractKib, long long packageKib,
                const std::string &unique = kUnique) {
        Update(checks_test::PatchKeys(unique, release, extractKib, packageKib));
    }

    // /dev/md0 of `bytes` bytes holding the installed system of `version`, or nothing.
    std::unique_ptr<ScopedBlockDevice> Md0(off_t bytes, const Keys *version = nullptr) {
        // Without a version the device has no file system, which lets tests see a mount at
        // /tmpRoot fail.
        if (version == nullptr) {
            return std::make_unique<ScopedBlockDevice>(kMd0, bytes);
        }
        TempDir content;
        checks_test::WriteSystemRoot(content.path(), {{"unique", kUnique}}, *version);
        return std::make_unique<ScopedBlockDevice>(kMd0, bytes, "ext2", content.path());
    }

    // Runs the whole check on the update directory with a fresh patch record, then syncs syslog so
    // LoggedAs sees this call's lines.
    int Check(int networkInstall) {
        PatchVersionInfo patch{};
        int result = checks_test::CheckPackageSizeIn(update_.path(), networkInstall, &patch);
        checks_test::SyncSyslog();
        return result;
    }

    std::string ExtraMessage() const { return ReadFile(updater::kMessageFile); }

    TempDir update_;
    static ScopedFileRestore *defaults_;
    static ScopedFileRestore *version_;
};
ScopedFileRestore *RaidModel::defaults_ = nullptr;
ScopedFileRestore *RaidModel::version_ = nullptr;

// Capacity is the device size in KiB and must reach extract + 10240. 10 MiB is 10240 KiB and fits
// extract 0, but one KiB less does not. 16 MiB (16384 KiB) fits 6144 but not 6145. 1536 more bytes
// give 16385 KiB after integer division, which fits 6145 again.
TEST_F(RaidModel, SystemPartitionMeasuredOnMd0) {
    struct Case {
        off_t bytes;
        int64_t extractKib;
        bool fits;
    } cases[] = {
        {10 * kMib, 0, true},     {10 * kMib - kKib, 0, false},   {16 * kMib, 6144, true},
        {16 * kMib, 6145, false}, {16 * kMib + 1536, 6145, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes for " + std::to_string(c.extractKib));
        testing_support::ClearSyslog();
        auto md0 = Md0(c.bytes);
        ASSERT_TRUE(md0->ok());
        EXPECT_EQ(CheckSystemPartitionSize(c.extractKib), c.fits);
        checks_test::SyncSyslog();
        const std::string message = "System Partition is not sufficient. (" +
                                    std::to_string(c.bytes / kKib) + " < " +
                                    std::to_string(c.extractKib + 10240) + ")";
        // The not-sufficient line is logged exactly when the size is refused.
        EXPECT_EQ(LoggedAs("updater", message), !c.fits);
    }
}

// With no /dev/md0 the open fails. A regular file at that path opens, but the size ioctl fails.
// Both refuse even extract 0.
TEST_F(RaidModel, Md0ThatCannotBeMeasured) {
    EXPECT_FALSE(CheckSystemPartitionSize(0));
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("updater", "Failed to open [/dev/md0]"));

    WriteFile(kMd0, std::string(64 * 1024, '\0'));
    EXPECT_FALSE(CheckSystemPartitionSize(0));
    // Removed at once so later tests do not find a regular file at /dev/md0.
    unlink(kMd0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("updater", "Failed to ioctl get size [BLKGETSIZE64]"));
}

TEST_F(RaidModel, DevicePathIsMd0) {
    char path[32] = {};
    ASSERT_EQ(disk_sys_device_path_get(path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/dev/md0");
    char small[8] = {};
    // A buffer too short for "/dev/md0" and its terminator gives -1 rather than a truncated path.
    EXPECT_EQ(disk_sys_device_path_get(small, sizeof(small)), -1) << "never a cut path";
}

TEST_F(RaidModel, AcceptedUpdateFillsThePatchRecord) {
    auto md0 = Md0(16 * kMib);
    Update(ReleaseKeys("7", "1", "40001", "7.1"), 2048, 1500);
    PatchVersionInfo patch{};
    // Starting at -1 shows that the check filled the build number. The record gets the update's
    // build and both sizes, and the update log gets an upgrade line from the running version to
    // the new one.
    patch.buildNumber = -1;
    EXPECT_EQ(checks_test::CheckPackageSizeIn(update_.path(), 0, &patch), 0);
    EXPECT_EQ(patch.buildNumber, 40001);
    EXPECT_EQ(patch.extractSize, 2048);
    EXPECT_EQ(patch.packageExtractSize, 1500);
    EXPECT_NE(ReadFile(updater::kUpdateLogFile)
                  .find("\tUpgrade from version 7.0.40000 to version 7.1.40001\n"),
              std::string::npos);
}

TEST_F(RaidModel, UpdateVersionProblemsComeFirst) {
    auto md0 = Md0(16 * kMib);
    // The running system's record is emptied, yet the codes name the update's record, so the
    // update's VERSION is checked first.
    RunningSystem({});  // the running system's record would fail too
    EXPECT_EQ(Check(0), updater::kCheckPatchVersionBad) << "no VERSION";
    Keys noUnique = checks_test::PatchKeys(kUnique, ReleaseKeys("7", "1", "40001"));
    // Drops the first key of the patch record, which the expected code shows to be its unique
    // entry.
    noUnique.erase(noUnique.begin());
    Update(noUnique);
    EXPECT_EQ(Check(0), updater::kCheckPatchUniqueMissing);
}

// 6145 + 10240 = 16385 KiB needed against 16384 on the device gives kCheckNoRoom even with an
// empty running record. So the size check comes before the system is read, and the advice is
// written as extramsg.
TEST_F(RaidModel, SmallSystemPartitionIsCode16BeforeTheSystemIsRead) {
    auto md0 = Md0(16 * kMib);
    RunningSystem({});
    Update(ReleaseKeys("7", "1", "40001"), 6145, 0);
    EXPECT_EQ(Check(0), updater::kCheckNoRoom);
    EXPECT_EQ(
        ExtraMessage(),
        "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all "
        "files and restore to factory default.\"\n");
}

TEST_F(RaidModel, SmallSystemPartitionWithUnwritableMessageFile) {
    auto md0 = Md0(16 * kMib);
    Update(ReleaseKeys("7", "1", "40001"), 6145, 0);
    // A directory where the message file goes makes the write fail. The result code is unchanged,
    // and exactly one failure line is logged.
    std::filesystem::create_directories(updater::kMessageFile);
    EXPECT_EQ(Check(0), updater::kCheckNoRoom);
    testing_support::RemoveTree(updater::kMessageFile);
    EXPECT_EQ(checks_test::SyslogWith("Failed to VLIBCFileSetKeyValue[0x").size(), 1u);
}

// A running build of 0 is refused as a bad system record. velainfo.conf without a unique key gives
// the missing-unique code, and the local restorer puts the suite's file back when the test ends.
TEST_F(RaidModel, RunningSystemProblems) {
    auto md0 = Md0(16 * kMib);
    Update(ReleaseKeys("7", "1", "40001"), 0, 0);
    RunningSystem(ReleaseKeys("7", "0", "0"));
    EXPECT_EQ(Check(0), updater::kCheckSystemVersionBad);
    RunningSystem(ReleaseKeys("7", "0", "40000"));
    ScopedFileRestore defaults("/etc.defaults/velainfo.conf");
    WriteFile("/etc.defaults/velainfo.conf", "supportraid=\"yes\"\n");
    EXPECT_EQ(Check(0), updater::kCheckSystemUniqueMissing);
}

// From 6.0, builds below 7321 must first go through the release named in extramsg: 7320 needs
// 6.0-7321 and 5564 needs 5.2-5565. From 7321 a higher build is accepted and an equal or lower one
// refused. A running major of 1 is too old whatever the build.
TEST_F(RaidModel, UpgradePathAndBuildRules) {
    auto md0 = Md0(16 * kMib);
    struct Case {
        const char *systemBuild;
        const char *patchBuild;
        int result;
        const char *extraMessage;
    } cases[] = {
        {"7320", "40001", updater::kCheckIntermediateRequired,
         "extramsg=\"Please upgrade to VOS 6.0-7321 first.\"\n"},
        {"5564", "40001", updater::kCheckIntermediateRequired,
         "extramsg=\"Please upgrade to VOS 5.2-5565 first.\"\n"},
        {"7321", "7322", 0, ""},
        {"7321", "7321", updater::kCheckBuildNotNewer, ""},
        {"40000", "39999", updater::kCheckBuildNotNewer, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.systemBuild) + " -> " + c.patchBuild);
        // Removed for each case so that ExtraMessage reflects only that case's check.
        unlink(updater::kMessageFile);
        RunningSystem(ReleaseKeys("6", "0", c.systemBuild));
        Update(ReleaseKeys("7", "0", c.patchBuild), 0, 0);
        EXPECT_EQ(Check(0), c.result);
        EXPECT_EQ(ExtraMessage(), c.extraMessage);
    }
    RunningSystem(ReleaseKeys("1", "0", "40000"));
    Update(ReleaseKeys("7", "0", "40001"), 0, 0);
    EXPECT_EQ(Check(0), updater::kCheckMajorTooOld);
}

// Unique keys are compared without regard to case, and a mismatch logs both values.
TEST_F(RaidModel, ModelMustMatchIgnoringCase) {
    auto md0 = Md0(16 * kMib);
    Update(ReleaseKeys("7", "1", "40001"), 0, 0, "VELA_X86_64_VS920");
    EXPECT_EQ(Check(0), 0);
    Update(ReleaseKeys("7", "1", "40001"), 0, 0, "vela_x86_64_vs921");
    EXPECT_EQ(Check(0), updater::kCheckModelMismatch);
    EXPECT_TRUE(
        LoggedAs("updater", "Org Unique = [vela_x86_64_vs920], New Unique=[vela_x86_64_vs921]"));
}

// Systems up to build 7277 need room for the packages on a data volume; they reach that step only
// in network-install mode, as the upgrade path refuses them otherwise.
class DataVolumeRoom : public RaidModel {
  protected:
    // The system on /dev/md0 and the running one are both 6.0-7000, below 7278. The update has a
    // 1500 KiB package and nothing to extract, so the data-volume step is reached only through
    // Check(1).
    void SetUp() override {
        RaidModel::SetUp();
        installed_ = ReleaseKeys("6", "0", "7000");
        ReplaceMd0();
        RunningSystem(ReleaseKeys("6", "0", "7000"));
        Update(ReleaseKeys("7", "0", "40001"), 0, 1500);
    }
    // The base unmounts /tmpRoot first, and only then is /dev/md0 released.
    void TearDown() override {
        RaidModel::TearDown();
        md0_.reset();
    }

    // /dev/md0 holding the installed system of `installed_`; the old one goes first, as both
    // use the same node.
    void ReplaceMd0() {
        md0_.reset();
        md0_ = Md0(16 * kMib, &installed_);
        ASSERT_TRUE(md0_->ok());
    }

    Keys installed_;
    std::unique_ptr<ScopedBlockDevice> md0_;
};

// For a 1500 KiB package the need here is 3000 KiB, and a volume of exactly 3000 KiB fails because
// free space must exceed the need. The log counts one internal and no external volume, and
// /tmpRoot is left unmounted.
TEST_F(DataVolumeRoom, ExactlyTheNeedIsNotEnough) {
    auto volume = ScopedMount::Tmpfs("/volume1", 3000);
    ASSERT_TRUE(volume->mounted());
    EXPECT_EQ(Check(1), updater::kCheckNoRoom);
    EXPECT_EQ(ExtraMessage(),
              "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
              "least 3.00 MB available.\"\n");
    EXPECT_TRUE(LoggedAs(
        "updater", "[CheckPackageSize] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(LoggedAs("updater", "CheckPackageSize, err=-1"));
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// One KiB above the need passes and logs err=0.
TEST_F(DataVolumeRoom, OneKibMoreIsEnough) {
    auto volume = ScopedMount::Tmpfs("/volume1", 3001);
    ASSERT_TRUE(volume->mounted());
    EXPECT_EQ(Check(1), 0);
    EXPECT_TRUE(LoggedAs("updater", "CheckPackageSize, err=0"));
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// A package size of INT64_MAX makes the patch record invalid rather than causing a room failure.
// The direct checks also refuse that size and negative sizes, for both the data volume and the
// system partition.
TEST_F(DataVolumeRoom, HugePackageSizeIsAnInvalidRecordNotRoom) {
    auto volume = ScopedMount::Tmpfs("/volume1", 3001);
    ASSERT_TRUE(volume->mounted());
    Update(
        checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "40001"), 0, 9223372036854775807LL));
    EXPECT_EQ(Check(1), updater::kCheckPatchVersionBad);
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
    // The checks themselves never take such a size as fitting either.
    EXPECT_EQ(DataVolumeCapacityCheck("test", 9223372036854775807LL, 0), -1);
    EXPECT_EQ(DataVolumeCapacityCheck("test", -1, 0), -1);
    EXPECT_FALSE(CheckSystemPartitionSize(9223372036854775807LL));
    EXPECT_FALSE(CheckSystemPartitionSize(-20480));
}

// Only writable /volumeN mounts count as internal. With no internal volume at all, or only
// external ones, the check passes. A volume of another name or with an unparsable number counts as
// external. Room that exists only on external or read-only volumes does not help.
TEST_F(DataVolumeRoom, WhichVolumesCount) {
    struct Volume {
        const char *path;
        unsigned long kib;
        const char *options;
    };
    struct Case {
        const char *name;
        std::vector<Volume> volumes;
        int result;
    } cases[] = {
        {"no volume at all", {}, 0},
        {"only external volumes",
         {{"/volumeUSB1/usbshare1", 100, ""}, {"/volumeSATA1/satashare", 100, ""}},
         0},
        {"room on USB only",
         {{"/volume1", 100, ""}, {"/volumeUSB1/usbshare1", 90000, ""}},
         updater::kCheckNoRoom},
        {"room on the second internal", {{"/volume1", 100, ""}, {"/volume2", 4000, ""}}, 0},
        {"a volume of another kind counts as external", {{"/volumeX1", 100, ""}}, 0},
        {"read-only internal volumes are not looked at",
         {{"/volume1", 90000, "ro"}, {"/volume2", 100, ""}},
         updater::kCheckNoRoom},
        {"an unparsable volume path counts as external", {{"/volume1a", 100, ""}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Held in this vector so that each case's volumes are unmounted before the next case
        // mounts its own.
        std::vector<std::unique_ptr<ScopedMount>> mounts;
        for (const Volume &volume : c.volumes) {
            mounts.push_back(ScopedMount::Tmpfs(volume.path, volume.kib, volume.options));
            ASSERT_TRUE(mounts.back()->mounted());
        }
        EXPECT_EQ(Check(1), c.result);
    }
}

// From build 7278 the data-volume step is skipped, so a 100 KiB volume passes and no err= line is
// logged.
TEST_F(DataVolumeRoom, NotForBuild7278AndLater) {
    installed_ = ReleaseKeys("6", "0", "7278");
    ReplaceMd0();
    RunningSystem(installed_);
    auto volume = ScopedMount::Tmpfs("/volume1", 100);
    EXPECT_EQ(Check(1), 0);
    EXPECT_TRUE(checks_test::SyslogWith("CheckPackageSize, err=").empty());
}

// In network-install mode the system on /dev/md0 is compared as well. 40002 there refuses 40001,
// while the same build 40001 is accepted, and /tmpRoot is unmounted both times.
TEST_F(DataVolumeRoom, SystemOnDiskMustNotBeNewer) {
    auto volume = ScopedMount::Tmpfs("/volume1", 4000);
    installed_ = ReleaseKeys("7", "0", "40002", "7.0");
    ReplaceMd0();
    EXPECT_EQ(Check(1), updater::kCheckBuildNotNewer);
    EXPECT_TRUE(LoggedAs("updater_util", "orgBuildNumber = 40002, newBuildNumber=40001"));
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));

    installed_ = ReleaseKeys("7", "0", "40001", "7.0");
    ReplaceMd0();
    EXPECT_EQ(Check(1), 0) << "the same build may be installed again";
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// A system on disk whose build reads as 0 does not block the update.
TEST_F(DataVolumeRoom, DiskWithoutReadableSystemTakesTheUpdate) {
    auto volume = ScopedMount::Tmpfs("/volume1", 4000);
    installed_ = ReleaseKeys("7", "0", "0");
    ReplaceMd0();
    EXPECT_EQ(Check(1), 0);
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// /dev/md0 without a file system cannot be mounted at /tmpRoot, which gives its own result code
// and log line.
TEST_F(DataVolumeRoom, RootPartitionThatCannotBeMounted) {
    auto volume = ScopedMount::Tmpfs("/volume1", 4000);
    md0_.reset();
    md0_ = Md0(16 * kMib);  // no file system on it
    ASSERT_TRUE(md0_->ok());
    EXPECT_EQ(Check(1), updater::kCheckRootMountFailed);
    EXPECT_TRUE(LoggedAs("updater", "fail to mount root partition at /tmpRoot"));
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// Even a mount made before the check is removed when the check fails early on a missing update
// VERSION.
TEST_F(DataVolumeRoom, TmpRootIsUnmountedOnEarlyFailures) {
    ASSERT_EQ(MountRootPartition(kMd0), 0);
    ASSERT_TRUE(IsMountPoint(updater::kTmpRootPath));
    unlink((update_ / "VERSION").c_str());
    EXPECT_EQ(Check(1), updater::kCheckPatchVersionBad);
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// A second mount of the same device returns 0 without mounting again and logs that it is already
// mounted. /proc/mounts shows a single /tmpRoot entry holding the installed VERSION, and a second
// unmount fails because nothing is left.
TEST_F(DataVolumeRoom, RootPartitionMountedOnce) {
    ASSERT_EQ(MountRootPartition(kMd0), 0);
    ASSERT_EQ(MountRootPartition(kMd0), 0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("updater", "already mounted. dev=/dev/md0, path=/tmpRoot"));
    int mounts = 0;
    std::istringstream table(ReadFile("/proc/mounts"));
    for (std::string line; std::getline(table, line);) {
        mounts += line.find(" /tmpRoot ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(mounts, 1);
    EXPECT_EQ(ReadFile("/tmpRoot/etc.defaults/VERSION"), checks_test::KeyValueText(installed_));
    EXPECT_EQ(updater::UnmountPathAs(updater::kTmpRootPath, true), 0);
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
    EXPECT_NE(updater::UnmountPathAs(updater::kTmpRootPath, true), 0) << "nothing left to unmount";
}

}  // namespace
