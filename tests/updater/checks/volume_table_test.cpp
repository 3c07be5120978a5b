// The storage service's volume table, the volume records built from it over real mounts, and the
// GlusterFS brick rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checks_test_util.h"
#include "support/appliance.h"
#include "support/platform_lib.h"
#include "support/storage.h"
#include "updater/checks/volume.h"
#include "updater/mounts/fs_info.h"
#include "vlib_error.h"

using checks_test::LoggedAs;
using testing_support::ClearErrorWord;
using testing_support::RemoveVolumeTable;
using testing_support::ScopedMount;
using testing_support::WriteVolumeTable;

namespace {

// The package directory is created and removed by GlusterBricks, and Node writes or deletes the
// configuration file inside it.
constexpr char kGlusterDir[] = "/var/packages/GlusterfsMgmt";
constexpr char kGlusterConf[] = "/var/packages/GlusterfsMgmt/etc/velagluster.conf";

// Copies each node of a chain by value, following pNext; the copies are read only for their
// fields, because the caller may free the chain they still point into.
std::vector<VOLUME_TABLE_ENTRY> Entries(const VOLUME_TABLE_ENTRY *chain) {
    std::vector<VOLUME_TABLE_ENTRY> entries;
    for (; chain != nullptr; chain = chain->pNext) {
        entries.push_back(*chain);
    }
    return entries;
}

// Same walk for a record list; the caller keeps ownership of the list.
std::vector<VOLUME_INFO> Infos(const VOLUME_INFO *chain) {
    std::vector<VOLUME_INFO> infos;
    for (; chain != nullptr; chain = chain->pNext) {
        infos.push_back(*chain);
    }
    return infos;
}

using Table = updater::UniqueVolumeTable;
using InfoList = updater::UniqueVolumeInfo;

class VolumeTable : public ::testing::Test {
  protected:
    // Each test starts with an empty log and no table file, so LoggedAs sees only its own lines
    // and a missing table is the default.
    void SetUp() override {
        testing_support::ClearSyslog();
        RemoveVolumeTable();
    }
    void TearDown() override { RemoveVolumeTable(); }

    // Runs the enumeration with `filter`; the chain in file order is returned through `entries`.
    int Enumerate(std::vector<VOLUME_TABLE_ENTRY> *entries, VOLUME_TABLE_FILTER filter = nullptr,
                  void *context = nullptr) {
        // VolumeTableEnum is handed an empty chain; on a missing table it leaves the pointer as it
        // was, as MissingTableIsEmpty shows.
        VOLUME_TABLE_ENTRY *chain = nullptr;
        int result = VolumeTableEnum(&chain, filter, context);
        // The owner frees the chain when Enumerate returns, after the nodes have been copied out.
        Table owner(chain);
        *entries = Entries(chain);
        // The chain holds rows in reverse file order, so reversing gives file order; every index
        // and expected list in the tests below relies on it.
        std::reverse(entries->begin(), entries->end());
        // Synchronising the log here lets LoggedAs checks made after Enumerate find the lines
        // written during it.
        checks_test::SyncSyslog();
        return result;
    }
};

TEST_F(VolumeTable, MissingTableIsEmpty) {
    // A non-null sentinel in place of an empty chain shows that a missing table writes nothing
    // through the out pointer and still counts as success.
    VOLUME_TABLE_ENTRY *untouched = reinterpret_cast<VOLUME_TABLE_ENTRY *>(0x1);
    EXPECT_EQ(VolumeTableEnum(&untouched, nullptr, nullptr), 0);
    EXPECT_EQ(untouched, reinterpret_cast<VOLUME_TABLE_ENTRY *>(0x1));
    // Without a table the record enumeration gives null for both location masks.
    EXPECT_EQ(VolumeInfoEnumAll(0, 3, 0), nullptr);
    EXPECT_EQ(VolumeInfoEnumAll(0, 15, 0), nullptr);
}

TEST_F(VolumeTable, MissingOutPointerIsABadParameter) {
    ClearErrorWord();
    // A null out pointer is refused with -1, sets the bad-parameter error word and is logged under
    // the enumerator's unit.
    EXPECT_EQ(VolumeTableEnum(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("lib/volume_table_enum", "Bad parameters"));
}

TEST_F(VolumeTable, ColumnsOfEachRow) {
    // The second row separates its columns with a tab and two blanks, showing that any run of
    // blanks and tabs splits columns.
    WriteVolumeTable({
        "/dev/md2 /volume2 normal none loc-internal cnr-internal",
        "/dev/md1\t/volume1  crashed building loc-eunit cnr-eunit",
        "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-usb",
        "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-cross",
    });
    std::vector<VOLUME_TABLE_ENTRY> entries;
    ASSERT_EQ(Enumerate(&entries), 0);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_STREQ(entries[0].szDevPath, "/dev/md2");
    EXPECT_STREQ(entries[0].szMountPoint, "/volume2");
    EXPECT_EQ(entries[0].status, static_cast<uint32_t>(VOLUME_STATUS_NORMAL));
    EXPECT_EQ(entries[0].task, static_cast<uint32_t>(VOLUME_TASK_NONE));
    EXPECT_EQ(entries[0].location, static_cast<uint32_t>(VOLUME_LOC_INTERNAL));
    EXPECT_EQ(entries[0].containerType, static_cast<uint32_t>(VOLUME_CNR_INTERNAL));
    EXPECT_EQ(entries[1].status, static_cast<uint32_t>(VOLUME_STATUS_CRASHED));
    EXPECT_EQ(entries[1].task, static_cast<uint32_t>(VOLUME_TASK_BUILDING));
    EXPECT_EQ(entries[1].location, static_cast<uint32_t>(VOLUME_LOC_EUNIT));
    EXPECT_EQ(entries[1].containerType, static_cast<uint32_t>(VOLUME_CNR_EUNIT));
    // A USB row with cnr-usb gets the OTHER container type, while cnr-cross on the SATA row maps
    // to CROSS.
    EXPECT_EQ(entries[2].location, static_cast<uint32_t>(VOLUME_LOC_USB));
    EXPECT_EQ(entries[2].containerType, static_cast<uint32_t>(VOLUME_CNR_OTHER));
    EXPECT_EQ(entries[3].location, static_cast<uint32_t>(VOLUME_LOC_ESATA));
    EXPECT_EQ(entries[3].containerType, static_cast<uint32_t>(VOLUME_CNR_CROSS));
}

TEST_F(VolumeTable, MalformedRowsAreSkipped) {
    // The rows fail in turn by having seven columns, five columns, no columns and an unknown
    // location; only the last row survives.
    WriteVolumeTable({
        "/dev/md1 /volume1 normal none loc-internal cnr-internal extra",
        "/dev/md2 /volume2 normal none loc-internal",
        "",
        "/dev/md3 /volume3 normal none loc-cloud cnr-internal",
        "/dev/md4 /volume4 normal none loc-internal cnr-internal",
    });
    ClearErrorWord();
    std::vector<VOLUME_TABLE_ENTRY> entries;
    // Skipped rows do not fail the enumeration: it still returns 0, and the error word is set to
    // the row error.
    ASSERT_EQ(Enumerate(&entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].szMountPoint, "/volume4");
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_VOLUME_ROW);
    const std::string unit = "lib/volume_table_enum";
    EXPECT_TRUE(LoggedAs(unit,
                         "Wrong volume table row format [/dev/md1 /volume1 normal none "
                         "loc-internal cnr-internal extra]"));
    EXPECT_TRUE(LoggedAs(unit,
                         "Wrong volume table row format [/dev/md2 /volume2 normal none "
                         "loc-internal]"));
    EXPECT_TRUE(LoggedAs(unit, "Invalid location [loc-cloud] in volumetab column"));
    EXPECT_TRUE(LoggedAs(unit,
                         "Fail to parse volume table column from [/dev/md3 /volume3 normal "
                         "none loc-cloud cnr-internal]"));
    // Every message from this unit, including both lines logged for the bad location, is at debug
    // priority.
    for (const auto &line : testing_support::SyslogLines()) {
        if (line.text.rfind(unit, 0) == 0) {
            EXPECT_EQ(line.priority & 7, LOG_DEBUG) << line.text;
        }
    }
}

TEST_F(VolumeTable, FilterAnswers) {
    WriteVolumeTable({
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
        "/dev/md2 /volume2 normal none loc-internal cnr-internal",
        "/dev/md3 /volume3 normal none loc-internal cnr-internal",
    });
    struct Case {
        // answerForVolume2 is what the filter returns for /volume2; every other row is kept.
        const char *name;
        int answerForVolume2;
        int result;
        std::vector<std::string> kept;
    } cases[] = {
        {"keep", VOLUME_TABLE_KEEP, 0, {"/volume1", "/volume2", "/volume3"}},
        {"unknown answers keep", 7, 0, {"/volume1", "/volume2", "/volume3"}},
        {"drop", VOLUME_TABLE_DROP, 0, {"/volume1", "/volume3"}},
        {"keep and stop", VOLUME_TABLE_KEEP_STOP, 0, {"/volume1", "/volume2"}},
        {"abort", VOLUME_TABLE_ABORT, -1, {}},
    };
    // With KEEP_STOP /volume2 is kept and /volume3 is never reached; with ABORT the call returns
    // -1 and no entries remain; an answer outside the known values is treated as keep.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int answer = c.answerForVolume2;
        // The lambda captures nothing, so it converts to the plain function pointer the filter
        // parameter takes, which is why the answer travels through the context pointer.
        auto filter = [](const VOLUME_TABLE_ENTRY *entry, void *context) {
            return std::string(entry->szMountPoint) == "/volume2" ? *static_cast<int *>(context)
                                                                  : VOLUME_TABLE_KEEP;
        };
        std::vector<VOLUME_TABLE_ENTRY> entries;
        EXPECT_EQ(Enumerate(&entries, filter, &answer), c.result);
        std::vector<std::string> kept;
        for (const auto &entry : entries) {
            kept.push_back(entry.szMountPoint);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(VolumeTable, LocationFilter) {
    // The context of the location filter is a uint32_t mask: an entry whose location bit is absent
    // is dropped, one whose bit is present is kept, and a null entry aborts.
    VOLUME_TABLE_ENTRY entry{};
    entry.location = VOLUME_LOC_USB;
    uint32_t mask = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
    EXPECT_EQ(VolumeTableLocationFilter(&entry, &mask), VOLUME_TABLE_DROP);
    mask |= VOLUME_LOC_USB;
    EXPECT_EQ(VolumeTableLocationFilter(&entry, &mask), VOLUME_TABLE_KEEP);
    EXPECT_EQ(VolumeTableLocationFilter(nullptr, &mask), VOLUME_TABLE_ABORT);
}

// Real volumes: /volume1 tmpfs, /volume2 ext4, /volume3 ext2 mounted read-only, /volumeUSB1/
// usbshare1 tmpfs, /volumeSATA1/satashare tmpfs.
class Volumes : public VolumeTable {
  protected:
    // Mounting once for the suite shares the five file systems across tests; deleting the vector
    // in TearDownTestSuite destroys every ScopedMount.
    static void SetUpTestSuite() {
        mounts_ = new std::vector<std::unique_ptr<ScopedMount>>();
        mounts_->push_back(ScopedMount::Tmpfs("/volume1", 4096));
        mounts_->push_back(ScopedMount::Image("/volume2", "ext4", 16));
        mounts_->push_back(ScopedMount::Image("/volume3", "ext2", 4, "ro"));
        mounts_->push_back(ScopedMount::Tmpfs("/volumeUSB1/usbshare1", 1024));
        mounts_->push_back(ScopedMount::Tmpfs("/volumeSATA1/satashare", 2048));
    }
    static void TearDownTestSuite() {
        delete mounts_;
        mounts_ = nullptr;
    }
    // Each test first checks every mount is in place, so a mount that failed shows as an assertion
    // rather than as wrong file-system values.
    void SetUp() override {
        VolumeTable::SetUp();
        for (const auto &mount : *mounts_) {
            ASSERT_TRUE(mount->mounted()) << mount->path();
        }
    }

    static std::vector<std::unique_ptr<ScopedMount>> *mounts_;
};
std::vector<std::unique_ptr<ScopedMount>> *Volumes::mounts_ = nullptr;

TEST_F(Volumes, SortedByVolumeNumber) {
    // Rows are written with /volume2 first, yet the records come back ordered by volume number.
    WriteVolumeTable({
        "/dev/md2 /volume2 normal none loc-internal cnr-internal",
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
    });
    InfoList list(VolumeInfoEnum(0, 0));
    std::vector<VOLUME_INFO> infos = Infos(list.get());
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].volumeNumber, 1);
    EXPECT_STREQ(infos[0].szMountPoint, "/volume1");
    EXPECT_EQ(infos[1].volumeNumber, 2);
    EXPECT_STREQ(infos[1].szMountPoint, "/volume2");
    EXPECT_EQ(VLIBCErrGet(), 0) << "cleared on success";
}

// The four rows give a tmpfs volume, a crashed ext4 volume, a read-only ext2 volume and a row
// whose mount point has nothing mounted; the volume numbers sort them into that order.
TEST_F(Volumes, RecordFields) {
    WriteVolumeTable({
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
        "/dev/md2 /volume2 crashed none loc-internal cnr-cross",
        "/dev/md3 /volume3 normal none loc-eunit cnr-eunit",
        "/dev/md5 /volume5 normal none loc-internal cnr-internal",
    });
    InfoList list(VolumeInfoEnum(0, 0));
    std::vector<VOLUME_INFO> infos = Infos(list.get());
    ASSERT_EQ(infos.size(), 4u);

    const VOLUME_INFO &tmpfs = infos[0];
    EXPECT_EQ(tmpfs.volumeKind, static_cast<uint32_t>(VOLUME_KIND_INTERNAL));
    EXPECT_EQ(tmpfs.containerType, static_cast<uint32_t>(VOLUME_CNR_INTERNAL));
    EXPECT_STREQ(tmpfs.szDevPath, "/dev/md1");
    EXPECT_EQ(tmpfs.hasFSInfo, 1);
    // The tmpfs mount is reported with the ext3 type, and both byte counts equal 4096 × 1024, from
    // the size the mount was made with.
    EXPECT_EQ(tmpfs.fsType, FS_TYPE_EXT3);
    EXPECT_EQ(tmpfs.availBytes, 4096u * 1024);
    EXPECT_EQ(tmpfs.totalBytes, 4096u * 1024);
    EXPECT_EQ(tmpfs.writable, 1);

    const VOLUME_INFO &crashed = infos[1];
    EXPECT_EQ(crashed.hasFSInfo, 1);
    EXPECT_EQ(crashed.fsType, FS_TYPE_EXT4);
    EXPECT_EQ(crashed.containerType, static_cast<uint32_t>(VOLUME_CNR_CROSS));
    EXPECT_EQ(crashed.writable, 0) << "a crashed volume is never writable";

    const VOLUME_INFO &readOnly = infos[2];
    EXPECT_EQ(readOnly.hasFSInfo, 1);
    EXPECT_EQ(readOnly.writable, 0) << "mounted read-only";

    // An unmounted row still produces a record: volume 5 with no file-system info, a type of -1
    // and zero sizes.
    const VOLUME_INFO &unmounted = infos[3];
    EXPECT_EQ(unmounted.volumeNumber, 5);
    EXPECT_EQ(unmounted.hasFSInfo, 0);
    EXPECT_EQ(unmounted.fsType, -1);
    EXPECT_EQ(unmounted.availBytes, 0u);
    EXPECT_EQ(unmounted.totalBytes, 0u);
    EXPECT_EQ(unmounted.writable, 0);
}

TEST_F(Volumes, LongPathsAreCutTo31Characters) {
    // Forty slashes after "/volume7" and forty letters after "/dev/" push both strings past 31
    // characters; the number is still read as 7 because digits may end at a '/'.
    const std::string mountPoint = "/volume7" + std::string(40, '/');
    const std::string device = "/dev/" + std::string(40, 'm');
    WriteVolumeTable({device + " " + mountPoint + " normal none loc-internal cnr-internal"});
    InfoList list(VolumeInfoEnum(0, 0));
    ASSERT_TRUE(list);
    EXPECT_EQ(std::string(list.get()->szMountPoint), mountPoint.substr(0, 31));
    EXPECT_EQ(std::string(list.get()->szDevPath), device.substr(0, 31));
    EXPECT_EQ(list.get()->volumeNumber, 7);
}

// A single row whose mount point cannot be parsed makes the whole list fail: no records at all,
// the list error word, and one log line from each of the two units.
TEST_F(Volumes, UnparsableMountPointFailsTheWholeList) {
    WriteVolumeTable({
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
        "/dev/md9 /volumeXY normal none loc-internal cnr-internal",
    });
    EXPECT_EQ(VolumeInfoEnum(0, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_VOLUME_LIST);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("lib/volume_internal_lib", "Failed to parse volume path: /volumeXY"));
    EXPECT_TRUE(
        LoggedAs("lib/volume_mount_vol_info_enum", "Fail to get vol info list by vol tab list"));
}

TEST_F(Volumes, FirstOnly) {
    WriteVolumeTable({
        "/dev/md2 /volume2 normal none loc-internal cnr-internal",
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
    });
    InfoList list(VolumeInfoEnum(1, 0));
    std::vector<VOLUME_INFO> infos = Infos(list.get());
    ASSERT_EQ(infos.size(), 1u);
    // The table is read into a chain in reverse file order, whose first entry is the last row.
    EXPECT_STREQ(infos[0].szMountPoint, "/volume1");
}

TEST_F(Volumes, ByLocationMask) {
    // Rows are written out of order and mix internal, expansion-unit, USB and eSATA locations.
    WriteVolumeTable({
        "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-other",
        "/dev/md2 /volume2 normal none loc-internal cnr-internal",
        "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-other",
        "/dev/md3 /volume3 normal none loc-eunit cnr-eunit",
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
    });
    // Masks 0, INTERNAL and EUNIT all give the same three volumes, internal and expansion-unit
    // alike; the USB and ESATA bits add their volumes, and 15 lists all five, with the numbered
    // volumes first, then the SATA and then the USB one.
    struct Case {
        uint32_t mask;
        std::vector<std::string> mounts;
    } cases[] = {
        {0, {"/volume1", "/volume2", "/volume3"}},
        {VOLUME_LOC_INTERNAL, {"/volume1", "/volume2", "/volume3"}},
        {VOLUME_LOC_EUNIT, {"/volume1", "/volume2", "/volume3"}},
        {VOLUME_LOC_USB, {"/volumeUSB1/usbshare1"}},
        {VOLUME_LOC_USB | VOLUME_LOC_ESATA, {"/volumeSATA1/satashare", "/volumeUSB1/usbshare1"}},
        {15,
         {"/volume1", "/volume2", "/volume3", "/volumeSATA1/satashare", "/volumeUSB1/usbshare1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        InfoList list(VolumeInfoEnumAll(0, c.mask, 0));
        std::vector<std::string> mounts;
        for (const VOLUME_INFO &info : Infos(list.get())) {
            mounts.push_back(info.szMountPoint);
        }
        EXPECT_EQ(mounts, c.mounts);
    }
    // In the full list the SATA volume sits at index 3 and the USB volume at index 4, each with
    // its kind taken from the mount point.
    InfoList all(VolumeInfoEnumAll(0, 15, 0));
    std::vector<VOLUME_INFO> infos = Infos(all.get());
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(infos[3].volumeKind, static_cast<uint32_t>(VOLUME_KIND_SATA));
    EXPECT_EQ(infos[4].volumeKind, static_cast<uint32_t>(VOLUME_KIND_USB));
    EXPECT_EQ(infos[4].volumeNumber, 1);
}

// Calling VolumeInfoListFromTable twice with the same out pointer adds a second record to the list
// rather than replacing it, and a null out pointer gives -1.
TEST_F(Volumes, AppendsToTheChainGiven) {
    WriteVolumeTable({"/dev/md1 /volume1 normal none loc-internal cnr-internal"});
    VOLUME_TABLE_ENTRY *chain = nullptr;
    ASSERT_EQ(VolumeTableEnum(&chain, nullptr, nullptr), 0);
    Table table(chain);
    VOLUME_INFO *list = nullptr;
    ASSERT_EQ(VolumeInfoListFromTable(&list, table.get(), 0, 0), 0);
    ASSERT_EQ(VolumeInfoListFromTable(&list, table.get(), 0, 0), 0);
    // One owner frees both records of the combined list.
    InfoList owner(list);
    EXPECT_EQ(Infos(list).size(), 2u);
    EXPECT_EQ(VolumeInfoListFromTable(nullptr, table.get(), 0, 0), -1);
}

// A GlusterFS storage node whose /volume1 and /volumeX2 hold bricks.
class GlusterBricks : public Volumes {
  protected:
    // The brick directories "@brick1" and "gv0@brick" go on /volume1 and /volume2 only, so
    // /volume3 is the volume without one.
    void SetUp() override {
        Volumes::SetUp();
        std::filesystem::create_directories("/volume1/@brick1");
        std::filesystem::create_directories("/volume2/gv0@brick");
        // The etc directory must exist before Node can write the GlusterFS configuration into it.
        std::filesystem::create_directories(std::string(kGlusterDir) + "/etc");
    }
    void TearDown() override {
        testing_support::RemoveTree("/volume1/@brick1");
        testing_support::RemoveTree("/volume2/gv0@brick");
        testing_support::RemoveTree(kGlusterDir);
        Volumes::TearDown();
    }
    // A null join writes an empty /etc/velainfo.conf rather than removing it, and an empty
    // glusterConf removes the GlusterFS configuration, so each case starts from exactly the files
    // it names.
    void Node(const char *join, const std::string &glusterConf) {
        testing_support::WriteFile(
            "/etc/velainfo.conf",
            join != nullptr ? std::string("join_vos_cms=\"") + join + "\"\n" : "");
        if (glusterConf.empty()) {
            testing_support::RemoveTree(kGlusterConf);
        } else {
            testing_support::WriteFile(kGlusterConf, glusterConf);
        }
    }

    // The member is built with the fixture, before SetUp and any Node call write
    // /etc/velainfo.conf.
    testing_support::ScopedFileRestore systemConf_{"/etc/velainfo.conf"};
};

// Only join "yes", in any case, with both gluster_id and role present gives 1, and then only for
// roles 1 and 3; roles 2, 17, 0 and x, a missing key, a missing file or a join other than yes give
// 0, and role 12345678 gives -1.
TEST_F(GlusterBricks, StorageRole) {
    struct Case {
        const char *join;
        std::string conf;
        int result;
    } cases[] = {
        {"yes", "gluster_id=\"g1\"\nrole=\"1\"\n", 1},
        {"YES", "gluster_id=\"g1\"\nrole=\"3\"\n", 1},
        {"yes", "gluster_id=\"g1\"\nrole=\"2\"\n", 0},
        {"yes", "gluster_id=\"g1\"\nrole=\"17\"\n", 0},
        {"yes", "gluster_id=\"g1\"\nrole=\"0\"\n", 0},
        {"yes", "gluster_id=\"g1\"\nrole=\"x\"\n", 0},
        {"yes", "gluster_id=\"g1\"\n", 0},
        {"yes", "role=\"1\"\n", 0},
        {"yes", "gluster_id=\"g1\"\nrole=\"12345678\"\n", -1},
        {"yes", "", 0},
        {"no", "gluster_id=\"g1\"\nrole=\"1\"\n", 0},
        {nullptr, "gluster_id=\"g1\"\nrole=\"1\"\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.join != nullptr ? c.join : "(none)") + " / " + c.conf);
        Node(c.join, c.conf);
        EXPECT_EQ(GlusterStorageNodeCheck(), c.result);
    }
}

TEST_F(GlusterBricks, BrickVolumesOfAStorageNodeAreLeftOut) {
    WriteVolumeTable({
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
        "/dev/md2 /volume2 normal none loc-eunit cnr-eunit",
        "/dev/md3 /volume3 normal none loc-internal cnr-internal",
    });
    Node("yes", "gluster_id=\"g1\"\nrole=\"1\"\n");
    // Of the three mounted volumes only those carrying a brick directory count as used; a path
    // outside any volume, or null, gives -1.
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume1"), 1);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume2"), 1);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume3"), 0);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volumeUSB1/usbshare1"), 0) << "USB volumes never hold one";
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/tmp"), -1);
    EXPECT_EQ(VolumeIsUsedByGlusterfs(nullptr), -1);

    // Without the keep flag the two brick volumes are left out of the enumeration;
    // VOLUME_INFO_KEEP_GLUSTER_BRICK keeps all three.
    InfoList left(VolumeInfoEnum(0, 0));
    std::vector<VOLUME_INFO> infos = Infos(left.get());
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_STREQ(infos[0].szMountPoint, "/volume3");

    InfoList kept(VolumeInfoEnum(0, VOLUME_INFO_KEEP_GLUSTER_BRICK));
    EXPECT_EQ(Infos(kept.get()).size(), 3u);
}

// The only test that asks whether the unit has two heads: the answer is kept for the process.
TEST_F(GlusterBricks, XVolumesHoldBricksOnlyOnTwoHeads) {
    auto volumeX = ScopedMount::Tmpfs("/volumeX1", 256);
    ASSERT_TRUE(volumeX->mounted());
    std::filesystem::create_directories("/volumeX1/@brick");
    // The empty file at /tmp/.dualhead makes the unit report two heads; with it an X volume
    // holding a brick counts as used, and a path inside it resolves to the same volume.
    testing_support::WriteFile("/tmp/.dualhead", "");
    Node("yes", "gluster_id=\"g1\"\nrole=\"1\"\n");
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volumeX1"), 1);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volumeX1/share"), 1);
    // Removed so the marker file does not outlive the test.
    unlink("/tmp/.dualhead");
}

TEST_F(GlusterBricks, OtherNodesKeepEveryVolume) {
    WriteVolumeTable({
        "/dev/md1 /volume1 normal none loc-internal cnr-internal",
        "/dev/md2 /volume2 normal none loc-eunit cnr-eunit",
    });
    // Both a join of "no" and a missing join leave the node a non-storage one: no volume counts as
    // a brick volume and both rows are listed.
    for (const char *join : {"no", static_cast<const char *>(nullptr)}) {
        Node(join, "gluster_id=\"g1\"\nrole=\"1\"\n");
        EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume1"), 0);
        InfoList list(VolumeInfoEnum(0, 0));
        EXPECT_EQ(Infos(list.get()).size(), 2u);
    }
}

TEST_F(GlusterBricks, FailedRoleCheckIsReported) {
    // Role 12345678 makes the storage check itself fail, as in StorageRole; the brick check passes
    // that on as a negative value and logs the failure.
    Node("yes", "gluster_id=\"g1\"\nrole=\"12345678\"\n");
    EXPECT_LT(VolumeIsUsedByGlusterfs("/volume1"), 0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("lib/volume_is_used_by_glusterfs",
                         "Failed to check storage node of glusterservice."));
}

}  // namespace
