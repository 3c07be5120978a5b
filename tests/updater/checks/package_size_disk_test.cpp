// CheckPackageSize on a model without RAID: the system partition is read from the partition table
// of /dev/sda through the partition lister (a stand-in of the product tool) and the installed
// system lives on /dev/sda1.
#include <gtest/gtest.h>

#include <memory>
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

using checks_test::LoggedAs;
using checks_test::ReleaseKeys;
using testing_support::ScopedFileRestore;
using testing_support::ScopedSfdisk;
using testing_support::WriteFile;

namespace {

// Written as the unique key of velainfo.conf and of the system and patch records, so the model
// checks match.
constexpr char kUnique[] = "vela_x86_64_vs920";

// A partition row as the product's lister prints it.
std::string Row(int number, unsigned long long start, unsigned long long sectors,
                const char *id = "fd") {
    // The end sector is start + sectors - 1, so Row(1, 2048, 4980480) ends at 4982527. The type id
    // and a description follow, so every field RCPartitionConfigs reads is present.
    return "/dev/sda" + std::to_string(number) + "   " + std::to_string(start) + "   " +
           std::to_string(start + sectors - 1) + "   " + std::to_string(sectors) + "  " + id +
           "  Linux raid autodetect\n";
}

// The model's velainfo.conf says supportraid=no, so the system partition is /dev/sda1 and its size
// comes from the lister's row for partition 1.
class DiskModel : public ::testing::Test {
  protected:
    // velainfo.conf is rewritten once for the whole suite. The two restorers put it and VERSION
    // back after the last test and are deleted in reverse order of creation.
    static void SetUpTestSuite() {
        defaults_ = new ScopedFileRestore("/etc.defaults/velainfo.conf");
        version_ = new ScopedFileRestore("/etc.defaults/VERSION");
        WriteFile("/etc.defaults/velainfo.conf",
                  checks_test::KeyValueText({{"unique", kUnique}, {"supportraid", "no"}}));
    }
    static void TearDownTestSuite() {
        delete version_;
        delete defaults_;
    }
    // The lister must be usable before any call. Syslog is cleared so LoggedAs sees only this
    // test's lines.
    void SetUp() override {
        ASSERT_TRUE(sfdisk_.ok());
        testing_support::ClearSyslog();
    }
    // A network-install check may mount /tmpRoot, so everything there is unmounted to keep a
    // failed test from leaving a mount for the next.
    void TearDown() override { testing_support::UnmountAll(updater::kTmpRootPath); }

    // Syslog is synced after the check so that the caller's LoggedAs sees its lines.
    bool Fits(int64_t extractKib) {
        bool fits = CheckSystemPartitionSize(extractKib);
        checks_test::SyncSyslog();
        return fits;
    }

    ScopedSfdisk sfdisk_;
    static ScopedFileRestore *defaults_;
    static ScopedFileRestore *version_;
};
ScopedFileRestore *DiskModel::defaults_ = nullptr;
ScopedFileRestore *DiskModel::version_ = nullptr;

// "/dev/sda" and "sda" name the same disk, and both run the lister with the full device path. The
// result is the sector count, with the start sector and the hex type id returned through the out
// parameters.
TEST_F(DiskModel, PartitionRowFields) {
    sfdisk_.SetOutput("sda", 1, Row(1, 2048, 4980480) + Row(2, 4982528, 4194304));
    for (const char *disk : {"/dev/sda", "sda"}) {
        uint64_t start = 0;
        uint32_t type = 0;
        EXPECT_EQ(RCPartitionConfigs(1, disk, &start, &type), 4980480);
        EXPECT_EQ(start, 2048u);
        EXPECT_EQ(type, 0xfdu);
    }
    const std::vector<std::string> calls = {"-l -uS -N1 /dev/sda", "-l -uS -N1 /dev/sda"};
    EXPECT_EQ(sfdisk_.Calls(), calls);
}

// A row needs the device, start, end, size and type id fields, with something after the type id. A
// missing row, too few fields, or a type id ending the line or the output gives -1. Tabs, leading
// blanks and one trailing blank still parse. A line whose fields are not numbers gives 0, not -1.
TEST_F(DiskModel, PartitionRowsThatDoNotParse) {
    struct Case {
        const char *name;
        const char *output;  // null: the lister prints nothing at all
        int64_t result;
    } cases[] = {
        {"nothing printed", nullptr, -1},
        {"empty line", "\n", -1},
        {"three fields", "/dev/sda1 2048 4982527\n", -1},
        {"type id ends the line", "/dev/sda1 2048 4982527 4980480 fd\n", -1},
        {"type id ends the output", "/dev/sda1 2048 4982527 4980480 fd", -1},
        {"blank after the type id", "/dev/sda1 2048 4982527 4980480 83 \n", 4980480},
        {"tabs", "/dev/sda1\t2048\t4982527\t4980480\t83\tLinux\n", 4980480},
        {"leading blanks", "  /dev/sda1 2048 4982527 4980480 83 Linux\n", 4980480},
        {"not numbers", "Disk /dev/sda: 9729 cylinders, 255 heads\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output == nullptr) {
            sfdisk_.RemoveOutput("sda", 1);
        } else {
            sfdisk_.SetOutput("sda", 1, c.output);
        }
        uint64_t start = 0;
        uint32_t type = 0;
        EXPECT_EQ(RCPartitionConfigs(1, "/dev/sda", &start, &type), c.result);
    }
}

// Partition 0 and a null disk are refused before the lister runs, as the empty call list shows.
TEST_F(DiskModel, BadArgumentsRunNothing) {
    uint64_t start = 0;
    uint32_t type = 0;
    EXPECT_EQ(RCPartitionConfigs(0, "/dev/sda", &start, &type), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, &start, &type), -1);
    EXPECT_TRUE(sfdisk_.Calls().empty());
}

// Capacity in KiB is half the sector count of partition 1, so 530082 sectors give 265041 KiB. When
// partition 1 is 530082 or 273042 sectors and partition 3 starts at 1333332 or later, the expected
// capacity is 361431 KiB instead. A check fits while capacity is at least extract + 10240.
TEST_F(DiskModel, GrowablePartitionRule) {
    struct Case {
        const char *name;
        unsigned long long partition1;
        const char *partition3;  // null: nothing printed for partition 3
        int64_t largestFit;      // the largest extract size that fits
        const char *message;     // expected besides the size message, if any
    } cases[] = {
        {"growable, 530082", 530082, "/dev/sda3 1333332 9999999 8666668 fd x\n", 361431 - 10240,
         nullptr},
        {"growable, 273042", 273042, "/dev/sda3 1333332 9999999 8666668 fd x\n", 361431 - 10240,
         nullptr},
        {"partition 3 not far enough", 530082, "/dev/sda3 1333331 9999999 8666669 fd x\n",
         265041 - 10240, "System Partition is not resizeable. (1333331)"},
        {"size that cannot grow", 600000, "/dev/sda3 1333332 9999999 8666668 fd x\n",
         300000 - 10240, nullptr},
        {"no partition 3", 530082, nullptr, 265041 - 10240, "RCPartitionConfigs(/dev/sda3) failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        sfdisk_.SetOutput("sda", 1, Row(1, 2048, c.partition1));
        if (c.partition3 == nullptr) {
            sfdisk_.RemoveOutput("sda", 3);
        } else {
            sfdisk_.SetOutput("sda", 3, c.partition3);
        }
        // With capacity = largestFit + 10240, one KiB more needs capacity + 1, which the log shows
        // as "(capacity < capacity+1)".
        EXPECT_TRUE(Fits(c.largestFit));
        EXPECT_FALSE(Fits(c.largestFit + 1));
        const int64_t capacity = c.largestFit + 10240;
        EXPECT_TRUE(LoggedAs("updater", "System Partition is not sufficient. (" +
                                            std::to_string(capacity) + " < " +
                                            std::to_string(capacity + 1) + ")"));
        if (c.message != nullptr) {
            EXPECT_TRUE(LoggedAs("updater", c.message));
        }
    }
}

// An unreadable row for partition 1 fails the check even for an extract size of zero.
TEST_F(DiskModel, UnreadablePartition1FailsTheTest) {
    for (const char *output : {static_cast<const char *>(nullptr), "", "/dev/sda1 2048\n"}) {
        testing_support::ClearSyslog();
        if (output == nullptr) {
            sfdisk_.RemoveOutput("sda", 1);
        } else {
            sfdisk_.SetOutput("sda", 1, output);
        }
        EXPECT_FALSE(Fits(0));
        EXPECT_TRUE(LoggedAs("updater", "RCPartitionConfigs(/dev/sda1) failed"));
    }
}

// On this model the path is /dev/sda1. A null buffer or a zero length returns -1 and logs the line
// below, whose wording must match the log exactly.
TEST_F(DiskModel, DevicePathIsSda1) {
    char path[32] = {};
    ASSERT_EQ(disk_sys_device_path_get(path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/dev/sda1");
    EXPECT_EQ(disk_sys_device_path_get(nullptr, 32), -1);
    EXPECT_EQ(disk_sys_device_path_get(path, 0), -1);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("disk/disk_sys_device_path_get",
                         "out put szDevPath can not be NULL and path length can't be zero"));
}

// The update's build 40001 is newer than the running 6.2-30000 but older than the 40002 system on
// /dev/sda1. So only a network install, which reads the disk, refuses it, and /tmpRoot must be
// unmounted afterwards.
TEST_F(DiskModel, NetworkInstallOntoSda1) {
    testing_support::TempDir update;
    testing_support::TempDir content;
    checks_test::WriteSystemRoot(content.path(), {{"unique", kUnique}},
                                 ReleaseKeys("7", "0", "40002", "7.0"));
    testing_support::ScopedBlockDevice sda1("/dev/sda1", 8 << 20, "ext2", content.path());
    ASSERT_TRUE(sda1.ok());
    sfdisk_.SetOutput("sda", 1, Row(1, 2048, 4980480));
    sfdisk_.SetOutput("sda", 3, Row(3, 9000000, 4980480));
    WriteFile("/etc.defaults/VERSION", checks_test::KeyValueText(ReleaseKeys("6", "2", "30000")));
    WriteFile(update / "VERSION", checks_test::KeyValueText(checks_test::PatchKeys(
                                      kUnique, ReleaseKeys("7", "0", "40001"), 4096, 100)));

    PatchVersionInfo patch{};
    EXPECT_EQ(checks_test::CheckPackageSizeIn(update.path(), 1, &patch),
              updater::kCheckBuildNotNewer)
        << "the system on disk is newer than the update";
    EXPECT_FALSE(testing_support::IsMountPoint(updater::kTmpRootPath));
    EXPECT_EQ(checks_test::CheckPackageSizeIn(update.path(), 0, &patch), 0)
        << "without network install the disk is not read";
}

}  // namespace
