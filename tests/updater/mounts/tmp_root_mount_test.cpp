// The root partition mount and unmount, and the helpers the checks use beside them: the extra
// files of an update directory and the USB-dock model test.
#include "updater/mounts/tmp_root_mount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "updater/common/is_usbdock.h"
#include "updater/common/update_file.h"
#include "updater/common/updater_settings.h"

using checks_test::LoggedAs;
using testing_support::IsMountPoint;
using testing_support::ScopedMount;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Copies the first count rows, each read up to its terminating NUL, and sorts them, so the checks
// do not depend on the order in which the directory lists its entries.
std::vector<std::string> Names(const char (*rows)[updater::kPatchFileNameSize], int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(rows[i]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Of nine regular files, a subdirectory and a symlink, only grub.conf, rd.gz and zImage are
// expected back. The archive, index, image, checksum, signature and RedBoot.msys files stay out,
// and so do the directory and the link, even though the link points at zImage.
TEST(SystemPatchFileGet, ListsTheRegularFilesThatAreNotPayload) {
    TempDir dir;
    for (const char *name : {"hda1.tgz", "indexdb.txz", "velahdpack_img.txz", "checksum.vela",
                             "Velacorp.sig", "RedBoot.msys", "zImage", "rd.gz", "grub.conf"}) {
        WriteFile(dir / name, "x");
    }
    std::filesystem::create_directories(dir / "packages");
    std::filesystem::create_symlink("zImage", dir / "link");
    // The third argument is the buffer's size in bytes, here eight rows' worth, not a row count;
    // count starts at -1 so a call that never sets it shows.
    char rows[8][updater::kPatchFileNameSize] = {};
    int count = -1;
    ASSERT_EQ(system_patch_file_get(dir.path().c_str(), rows, sizeof(rows), &count), 0);
    const std::vector<std::string> expected = {"grub.conf", "rd.gz", "zImage"};
    EXPECT_EQ(Names(rows, count), expected);
}

// Three names fit three rows exactly. A size of two rows fails with -7, and so does two rows plus
// 10 bytes, because only whole rows count: the row filled with 'G' must come back untouched, so
// nothing is written into a partial row.
TEST(SystemPatchFileGet, RowsMustTakeEveryName) {
    TempDir dir;
    for (const char *name : {"a", "b", "c"}) {
        WriteFile(dir / name, "x");
    }
    char rows[3][updater::kPatchFileNameSize] = {};
    int count = -1;
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), rows, sizeof(rows), &count), 0);
    EXPECT_EQ(count, 3);

    // Cleared just before the failing calls so the log check below sees only what they wrote.
    testing_support::ClearSyslog();
    EXPECT_EQ(
        system_patch_file_get(dir.path().c_str(), rows, 2 * updater::kPatchFileNameSize, &count),
        -7);
    // A size that ends inside a row leaves that row out.
    char guarded[3][updater::kPatchFileNameSize] = {};
    memset(guarded[2], 'G', updater::kPatchFileNameSize);
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), guarded,
                                    2 * updater::kPatchFileNameSize + 10, &count),
              -7);
    EXPECT_EQ(std::string(guarded[2], updater::kPatchFileNameSize),
              std::string(updater::kPatchFileNameSize, 'G'));
    checks_test::SyncSyslog();
    EXPECT_TRUE(
        LoggedAs("lib/system/system_patch_file_get", "not enough space for rgszPathInfo[][]"));
}

// A name of exactly kPatchFileNameSize characters leaves no byte for the terminating NUL, so the
// call fails with -7 instead of cutting it. One character shorter fits, and once the long name is
// removed it is the only row returned.
TEST(SystemPatchFileGet, NamesAreNeverCut) {
    TempDir dir;
    WriteFile(dir / std::string(updater::kPatchFileNameSize, 'n'), "x");
    char rows[4][updater::kPatchFileNameSize] = {};
    int count = -1;
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), rows, sizeof(rows), &count), -7);
    WriteFile(dir / std::string(updater::kPatchFileNameSize - 1, 'n'), "x");
    testing_support::RemoveTree(dir / std::string(updater::kPatchFileNameSize, 'n'));
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), rows, sizeof(rows), &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(rows[0]), std::string(updater::kPatchFileNameSize - 1, 'n'));
}

// Each null pointer, or a zero size, gives -1; a directory that cannot be opened gives -5 and a
// log line naming its path.
TEST(SystemPatchFileGet, BadArguments) {
    TempDir dir;
    char rows[2][updater::kPatchFileNameSize] = {};
    int count = 0;
    EXPECT_EQ(system_patch_file_get(nullptr, rows, sizeof(rows), &count), -1);
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), nullptr, sizeof(rows), &count), -1);
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), rows, 0, &count), -1);
    EXPECT_EQ(system_patch_file_get(dir.path().c_str(), rows, sizeof(rows), nullptr), -1);
    testing_support::ClearSyslog();
    EXPECT_EQ(system_patch_file_get((dir / "missing").c_str(), rows, sizeof(rows), &count), -5);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("lib/system/system_patch_file_get",
                         "failed to open " + (dir / "missing") + " directory"));
}

// Every test starts with an empty syslog, so log checks see only its own lines, and ends with
// anything at kTmpRootPath unmounted, so one failure does not leave a mount for the next.
class RootPartition : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::ClearSyslog(); }
    void TearDown() override { testing_support::UnmountAll(updater::kTmpRootPath); }
};

TEST_F(RootPartition, DeviceThatCannotBeMounted) {
    EXPECT_NE(MountRootPartition("/dev/no-such-device"), 0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs(
        "updater", "mount root partition failed. devPath=/dev/no-such-device, path=/tmpRoot"));
    EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
}

// A regular file in place of the mount-point directory makes creating it fail, so
// MountRootPartition gives up before the device matters; the file is removed again right after.
TEST_F(RootPartition, MountPointThatCannotBeMade) {
    testing_support::RemoveTree(updater::kTmpRootPath);
    WriteFile(updater::kTmpRootPath, "not a directory");
    EXPECT_NE(MountRootPartition("/dev/sda1"), 0);
    testing_support::RemoveTree(updater::kTmpRootPath);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("updater", "fail to make directory :/tmpRoot"));
}

// With networkInstall 0 the unmount is recursive and takes /inner along, returning 0. With 1 the
// test expects 32 while /inner is still mounted, and 0 once /inner has been unmounted first.
TEST_F(RootPartition, UnmountInBothModes) {
    for (int networkInstall : {0, 1}) {
        SCOPED_TRACE(networkInstall);
        auto mount = ScopedMount::Tmpfs(updater::kTmpRootPath, 64);
        ASSERT_TRUE(mount->mounted());
        // A mount below it goes too when unmounting recursively.
        auto below = ScopedMount::Tmpfs(std::string(updater::kTmpRootPath) + "/inner", 64);
        EXPECT_EQ(updater::UnmountPathAs(updater::kTmpRootPath, networkInstall != 0),
                  networkInstall == 0 ? 0 : 32);
        if (networkInstall == 1) {
            testing_support::UnmountAll(std::string(updater::kTmpRootPath) + "/inner");
            EXPECT_EQ(updater::UnmountPathAs(updater::kTmpRootPath, true), 0);
        }
        EXPECT_FALSE(IsMountPoint(updater::kTmpRootPath));
    }
    // A null path is refused with -1.
    EXPECT_EQ(UnmountPath(nullptr), -1);
}

// The first call reads usbdock="Yes" and gives 1; after the file says "no" the answer is still 1.
// The value is therefore kept for the life of the process, and an earlier call in the same process
// would decide both results.
TEST(IsUsbdock, ReadOnceAndRemembered) {
    testing_support::ScopedFileRestore defaults("/etc.defaults/velainfo.conf");
    WriteFile("/etc.defaults/velainfo.conf", "usbdock=\"Yes\"\n");
    EXPECT_EQ(IsUsbdock(), 1);
    WriteFile("/etc.defaults/velainfo.conf", "usbdock=\"no\"\n");
    EXPECT_EQ(IsUsbdock(), 1);
}

}  // namespace
