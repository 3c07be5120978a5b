// What the mount table and statfs say about real mounts inside the sandbox.
#include "updater/mounts/fs_info.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "vlib_szlist.h"

using testing_support::Items;
using testing_support::ScopedMount;

namespace {

constexpr unsigned long kVolume1Kib = 3000;

// /volume1: tmpfs of 3000 KiB; /volume2: ext4 image; /volumeUSB1/usbshare1: ext2 image mounted
// read-only; /volume3: ramfs, whose magic the type table does not know.
class MountedVolumes : public ::testing::Test {
  protected:
    // The four mounts are made once for the whole suite and held through a heap vector, so they
    // stay up across every test. SetUp then fails a test early, naming the path, if any of them
    // did not mount.
    static void SetUpTestSuite() {
        mounts_ = new std::vector<std::unique_ptr<ScopedMount>>();
        mounts_->push_back(ScopedMount::Tmpfs("/volume1", kVolume1Kib));
        mounts_->push_back(ScopedMount::Image("/volume2", "ext4", 16));
        mounts_->push_back(ScopedMount::Image("/volumeUSB1/usbshare1", "ext2", 4, "ro"));
        mounts_->push_back(ScopedMount::Ramfs("/volume3"));
    }
    // Deleting the vector destroys every ScopedMount it owns. The pointer is then reset so nothing
    // refers to the freed vector.
    static void TearDownTestSuite() {
        delete mounts_;
        mounts_ = nullptr;
    }
    void SetUp() override {
        for (const auto &mount : *mounts_) {
            ASSERT_TRUE(mount->mounted()) << mount->path();
        }
    }

    static std::vector<std::unique_ptr<ScopedMount>> *mounts_;
};
std::vector<std::unique_ptr<ScopedMount>> *MountedVolumes::mounts_ = nullptr;

using List = vela::UniqueSzList;

// Builds an owned list, pushing the items in order. Push takes the list's address because it may
// move the list to a new block. A failed push is reported, but the list is still returned, so
// later checks see fewer items.
List MakeList(const std::vector<std::string> &items) {
    VLIBSzList *list = VLIBCSzListAlloc(0);
    for (const std::string &item : items) {
        EXPECT_GE(VLIBCSzListPush(&list, item.c_str()), 0);
    }
    return List(list);
}

TEST_F(MountedVolumes, RecordsOfMountedPaths) {
    const std::vector<std::string> paths = {"/volumeUSB1/usbshare1", "/volume2", "/volume1",
                                            "/volume3", "/not/mounted"};
    List list = MakeList(paths);
    // One slot per asked path, indexed by the path's position in the list. Here five paths are
    // asked and three are found: the ext2, ext4 and tmpfs mounts. The ramfs and the unmounted path
    // leave their slots null, so the count is 3.
    updater::FsInfoSlots result(static_cast<int>(paths.size()));
    ASSERT_EQ(FSInfoGetAll(list.get(), result.Receive()), 3);
    ASSERT_TRUE(result);

    const FS_INFO *usb = result.get()[0];
    ASSERT_NE(usb, nullptr);
    EXPECT_STREQ(usb->szMountPath, "/volumeUSB1/usbshare1");
    EXPECT_EQ(std::string(usb->szDevice).rfind("/dev/loop", 0), 0u) << usb->szDevice;
    EXPECT_EQ(usb->state, static_cast<uint32_t>(FS_STATE_RO));
    EXPECT_EQ(usb->type, static_cast<uint32_t>(FS_TYPE_EXT3)) << "ext2 is known by its magic";

    const FS_INFO *ext4 = result.get()[1];
    ASSERT_NE(ext4, nullptr);
    EXPECT_EQ(ext4->state, static_cast<uint32_t>(FS_STATE_RW));
    EXPECT_EQ(ext4->type, static_cast<uint32_t>(FS_TYPE_EXT4)) << "ext4 is known by its name";
    struct statfs fs {};
    ASSERT_EQ(statfs("/volume2", &fs), 0);
    // The byte and inode figures come straight from statfs: block size times block count. They are
    // compared with statfs itself rather than with the 16 image size, since the file system keeps
    // part of the image for itself.
    EXPECT_EQ(ext4->totalBytes, static_cast<uint64_t>(fs.f_bsize) * fs.f_blocks);
    EXPECT_EQ(ext4->availBytes, static_cast<uint64_t>(fs.f_bsize) * fs.f_bavail);
    EXPECT_EQ(ext4->freeInodes, static_cast<uint64_t>(fs.f_ffree));
    EXPECT_EQ(ext4->totalInodes, static_cast<uint64_t>(fs.f_files));

    const FS_INFO *tmpfs = result.get()[2];
    ASSERT_NE(tmpfs, nullptr);
    EXPECT_STREQ(tmpfs->szDevice, "tmpfs");
    EXPECT_EQ(tmpfs->type, static_cast<uint32_t>(FS_TYPE_EXT3)) << "tmpfs counts as ext3";
    EXPECT_EQ(tmpfs->availBytes, kVolume1Kib * 1024);
    EXPECT_EQ(tmpfs->totalBytes, kVolume1Kib * 1024);

    EXPECT_EQ(result.get()[3], nullptr) << "ramfs has no type code and is not counted";
    EXPECT_EQ(result.get()[4], nullptr);
}

TEST_F(MountedVolumes, StackedMountsFillRepeatedPathsInTableOrder) {
    auto lower = ScopedMount::Tmpfs("/volume4", 1000, "ro");
    // The second tmpfs is stacked on the first at the same path. The mount table lists the
    // read-only lower mount before the writable upper one, and that table order decides which slot
    // each one gets.
    auto upper = ScopedMount::Tmpfs("/volume4", 2000);
    ASSERT_TRUE(lower->mounted() && upper->mounted());
    List list = MakeList({"/volume4", "/volume1", "/volume4"});
    updater::FsInfoSlots result(3);
    ASSERT_EQ(FSInfoGetAll(list.get(), result.Receive()), 3);
    // /volume1 (mounted first) takes slot 1, so the search for the lower /volume4 starts at
    // slot 2, and the upper one wraps around to slot 0.
    EXPECT_EQ(result.get()[2]->state, static_cast<uint32_t>(FS_STATE_RO));
    EXPECT_EQ(result.get()[0]->state, static_cast<uint32_t>(FS_STATE_RW));
    // Both answer with what statfs sees: the upper mount.
    EXPECT_EQ(result.get()[0]->totalBytes, 2000u * 1024);
    EXPECT_STREQ(result.get()[1]->szMountPath, "/volume1");
}

TEST_F(MountedVolumes, NothingAskedNothingFound) {
    List list = MakeList({});
    updater::FsInfoSlots result(0);
    EXPECT_EQ(FSInfoGetAll(list.get(), result.Receive()), 0);
}

TEST_F(MountedVolumes, MissingInputIsRefused) {
    List list = MakeList({"/volume1"});
    // A non-null output pointer, so the first -1 can come only from the null list.
    FS_INFO **slots = reinterpret_cast<FS_INFO **>(0x1);
    EXPECT_EQ(FSInfoGetAll(nullptr, &slots), -1);
    EXPECT_EQ(FSInfoGetAll(list.get(), nullptr), -1);
    FS_INFO *info = nullptr;
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    EXPECT_EQ(FSInfoGet("/volume1", nullptr), -1);
}

TEST_F(MountedVolumes, OneMountPoint) {
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szMountPath, "/volume1");
    EXPECT_EQ(info->availBytes, kVolume1Kib * 1024);
    FSInfoFree(info);

    // Preset to non-null so the test proves FSInfoGet clears the output when the path is not
    // itself a mount point. It still returns 0 there, not -1.
    info = reinterpret_cast<FS_INFO *>(0x1);
    EXPECT_EQ(FSInfoGet("/volume1/not-a-mount-point", &info), 0);
    EXPECT_EQ(info, nullptr);
}

// The prefix is matched at the start of the path, so "/volume" also takes the /volumeUSB mounts. A
// flag of 0 behaves like both flags set and keeps mount table order. Each flag alone keeps only
// the mounts in that state.
TEST_F(MountedVolumes, PathEnumByPrefixAndMode) {
    auto usbWritable = ScopedMount::Tmpfs("/volumeUSB2/usbshare1", 100);
    ASSERT_TRUE(usbWritable->mounted());
    struct Case {
        const char *prefix;
        int flags;
        std::vector<std::string> expected;
    } cases[] = {
        {"/volume", FS_PATH_RW, {"/volume1", "/volume2", "/volume3", "/volumeUSB2/usbshare1"}},
        {"/volume", FS_PATH_RO, {"/volumeUSB1/usbshare1"}},
        {"/volume",
         0,
         {"/volume1", "/volume2", "/volumeUSB1/usbshare1", "/volume3", "/volumeUSB2/usbshare1"}},
        {"/volume",
         FS_PATH_RW | FS_PATH_RO,
         {"/volume1", "/volume2", "/volumeUSB1/usbshare1", "/volume3", "/volumeUSB2/usbshare1"}},
        {"/volumeUSB", 0, {"/volumeUSB1/usbshare1", "/volumeUSB2/usbshare1"}},
        {"/nothing-here", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.flags));
        // The list starts with "kept", so the case proves FSPathEnum appends after existing items
        // instead of replacing them.
        List list = MakeList({"kept"});
        FS_PATH_FILTER filter = {c.prefix, c.flags};
        // The receiver hands over the address of the list pointer, so the enumeration can swap in
        // a grown list.
        EXPECT_EQ(FSPathEnum(&filter, List::Receiver(list).get()), 0);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Items(list.get()), expected);
    }
}

TEST_F(MountedVolumes, PathEnumWithoutFilterListsEveryMount) {
    List list = MakeList({});
    EXPECT_EQ(FSPathEnum(nullptr, List::Receiver(list).get()), 0);
    const std::vector<std::string> items = Items(list.get());
    for (const char *path : {"/", "/proc", "/volume1", "/volumeUSB1/usbshare1"}) {
        EXPECT_NE(std::find(items.begin(), items.end(), path), items.end()) << path;
    }
}

TEST_F(MountedVolumes, PathEnumNeedsAList) {
    FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
    // A null address and a null list are both refused with -1.
    EXPECT_EQ(FSPathEnum(&filter, nullptr), -1);
    VLIBSzList *none = nullptr;
    EXPECT_EQ(FSPathEnum(&filter, &none), -1);
}

TEST_F(MountedVolumes, PathEnumGrowsTheList) {
    // Many mounts under one prefix make the smallest list move to a larger block.
    std::vector<std::unique_ptr<ScopedMount>> many;
    // Twenty-four long names, each 49 or 50 characters ("/volume1", one or two digits, then 40
    // letters), all under the "/volume1" prefix. Together they force the list past its first
    // block.
    for (int i = 0; i < 24; ++i) {
        many.push_back(
            ScopedMount::Tmpfs("/volume1" + std::to_string(i) + std::string(40, 'd'), 64));
        ASSERT_TRUE(many.back()->mounted());
    }
    List list = MakeList({});
    FS_PATH_FILTER filter = {"/volume1", FS_PATH_RW};
    EXPECT_EQ(FSPathEnum(&filter, List::Receiver(list).get()), 0);
    // The 24 new mounts plus the suite's own /volume1 give 25. /volumeUSB1/usbshare1 does not
    // begin with "/volume1", and it is read-only anyway.
    EXPECT_EQ(list.get()->count, 25);
}

TEST(FSAvailSizeGet, AvailableBytesOfRealMounts) {
    auto small = ScopedMount::Tmpfs("/volume1", kVolume1Kib);
    auto image = ScopedMount::Image("/volume2", "ext4", 16);
    ASSERT_TRUE(small->mounted());
    ASSERT_TRUE(image->mounted());
    EXPECT_EQ(FSAvailSizeGet("/volume1"), kVolume1Kib * 1024);
    // Any path on the file system answers for it.
    testing_support::WriteFile("/volume1/file", std::string(8192, 'x'));
    // The 8192 bytes written use 8 KiB of the tmpfs, so 3000 - 8 = 2992 KiB remain, which is
    // 3063808 bytes.
    EXPECT_EQ(FSAvailSizeGet("/volume1/file"), (kVolume1Kib - 8) * 1024);
    const uint64_t ext4 = FSAvailSizeGet("/volume2");
    EXPECT_GT(ext4, 0u);
    // The ext4 image is 16 << 20 bytes. File system metadata takes part of it, so the free space
    // is positive but always below that size.
    EXPECT_LT(ext4, 16u << 20);
}

TEST(FSAvailSizeGet, NothingForMissingPaths) {
    testing_support::ClearSyslog();
    // A path that does not exist and a null path both answer 0. The null call is the one that logs
    // "bad parameter".
    EXPECT_EQ(FSAvailSizeGet("/no/such/path"), 0u);
    EXPECT_EQ(FSAvailSizeGet(nullptr), 0u);
    // The wait makes sure the function's log lines have reached syslog before they are counted.
    // Exactly one "bad parameter" line must appear for the two calls.
    EXPECT_TRUE(testing_support::WaitForSyslog("FSAvailSizeGet("));
    EXPECT_EQ(checks_test::SyslogWith("bad parameter").size(), 1u);
}

}  // namespace
