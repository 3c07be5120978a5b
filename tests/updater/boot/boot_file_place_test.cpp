// A file placed onto a small ext2 file system as onto the boot partition: written beside its name
// and renamed into place where there is room (never half-written: the old file stays whole until
// the rename), rewritten in place where there is not, with the leftovers of a copy that was cut
// short removed and the attributes "cp" would give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/boot/boot_file.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

constexpr char kMedium[] = "/tmp/place-medium";

class PlaceBootFile : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::ClearSyslog();
        ASSERT_TRUE(medium_->mounted());
    }

    static std::string OnMedium(const std::string &name) {
        return std::string(kMedium) + "/" + name;
    }
    static ino_t Inode(const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // The names on the medium that start with a dot: temporary files of a copy.
    static int HiddenNames() {
        int hidden = 0;
        for (const auto &entry : fs::directory_iterator(kMedium)) {
            hidden += entry.path().filename().string()[0] == '.' ? 1 : 0;
        }
        return hidden;
    }

    std::unique_ptr<testing_support::ScopedMount> medium_ =
        testing_support::ScopedMount::Image(kMedium, "ext2", 4);
    testing_support::TempDir source_;
};

TEST_F(PlaceBootFile, WithRoomTheNewFileIsRenamedOverTheOldOne) {
    const std::string target = OnMedium("zImage");
    WriteFile(target, std::string(100000, 'o'));
    chmod(target.c_str(), 0600);
    // What a copy cut short left beside it.
    WriteFile(OnMedium(".zImage.Ab12Cd"), "part of a copy");
    WriteFile(OnMedium("zImage.backup"), "not ours");
    const ino_t before = Inode(target);
    WriteFile(source_ / "zImage", std::string(200000, 'n'));
    ASSERT_TRUE(updater::boot::PlaceBootFile(source_ / "zImage", target));
    EXPECT_EQ(ReadFile(target), std::string(200000, 'n'));
    EXPECT_NE(Inode(target), before) << "not renamed into place";
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U) << "cp -f keeps the mode of the file it replaces";
    EXPECT_EQ(HiddenNames(), 0);
    EXPECT_TRUE(PathExists(OnMedium("zImage.backup")));
    testing_support::SyncSyslog();
    EXPECT_FALSE(testing_support::SyslogWith("removed /tmp/place-medium/.zImage.Ab12Cd").empty());
}

TEST_F(PlaceBootFile, WithoutRoomTheFileIsRewrittenInPlace) {
    const std::string target = OnMedium("rd.gz");
    WriteFile(target, std::string(100000, 'o'));
    const ino_t before = Inode(target);
    // The medium full but for less than the new file needs beside the old one.
    ASSERT_EQ(testing_support::RunShell(std::string("dd if=/dev/zero of=") + OnMedium("filler") +
                                        " bs=64k 2>/dev/null; true"),
              0);
    WriteFile(source_ / "rd.gz", std::string(100000, 'n'));
    ASSERT_TRUE(updater::boot::PlaceBootFile(source_ / "rd.gz", target));
    EXPECT_EQ(ReadFile(target), std::string(100000, 'n'));
    EXPECT_EQ(Inode(target), before);
    EXPECT_EQ(HiddenNames(), 0);
    testing_support::SyncSyslog();
    EXPECT_FALSE(
        testing_support::SyslogWith("no room beside /tmp/place-medium/rd.gz for its new copy")
            .empty());
}

TEST_F(PlaceBootFile, ASourceThatIsNotARegularFileWritesNothing) {
    const std::string target = OnMedium("checksum.vela");
    WriteFile(target, "old lines\n");
    WriteFile(source_ / "lines", "new lines\n");
    fs::create_symlink(source_ / "lines", source_ / "link");
    EXPECT_FALSE(updater::boot::PlaceBootFile(source_ / "link", target));
    EXPECT_FALSE(updater::boot::PlaceBootFile(source_ / "missing", target));
    EXPECT_EQ(ReadFile(target), "old lines\n");
    EXPECT_EQ(HiddenNames(), 0);
}

}  // namespace
