// The sandbox's power-cut file system: written data is cached until the file is synced, and a
// power cut loses what was not synced and refuses writes until the power is back; through a real
// loop device and a real ext2 file system on it, a file that was synced survives the cut and one
// that was not does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/appliance.h"
#include "support/power_cut_disk.h"
#include "support/storage.h"

using testing_support::PathExists;
using testing_support::PowerCutDisk;
using testing_support::ReadFile;
using testing_support::RunShell;

namespace {

constexpr char kDiskDir[] = "/run/power-cut-test";

// `size` bytes at `offset` of the file `fd`.
std::string ReadAt(int fd, off_t offset, size_t size) {
    std::string data(size, '\0');
    const ssize_t n = pread(fd, data.data(), size, offset);
    data.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return data;
}

bool WriteAt(int fd, off_t offset, const std::string &data) {
    return pwrite(fd, data.data(), data.size(), offset) == static_cast<ssize_t>(data.size());
}

off_t SizeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

class PowerCut : public ::testing::Test {
  protected:
    void TearDown() override { disk_.PowerOn(); }

    PowerCutDisk disk_{kDiskDir};
};

TEST_F(PowerCut, WhatWasNotSyncedIsLostAndNoWriteIsTakenUntilThePowerIsBack) {
    ASSERT_TRUE(disk_.ok());
    const std::string path = disk_ / "disk";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const long syncsBefore = disk_.Syncs();
    ASSERT_TRUE(WriteAt(fd, 0, "synced"));
    ASSERT_EQ(fsync(fd), 0);
    EXPECT_EQ(disk_.Syncs(), syncsBefore + 1);
    ASSERT_TRUE(WriteAt(fd, 2, "SYNCED"));  // over the synced data, within its block
    ASSERT_TRUE(WriteAt(fd, 8192, "cached"));
    EXPECT_EQ(ReadAt(fd, 0, 8), "sySYNCED");  // the cache is read until the cut
    EXPECT_EQ(SizeOf(fd), 8192 + 6);

    disk_.Cut();
    EXPECT_FALSE(disk_.PoweredOn());
    EXPECT_EQ(ReadAt(fd, 0, 16), "synced");
    EXPECT_EQ(SizeOf(fd), 6);
    EXPECT_FALSE(WriteAt(fd, 0, "after"));
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(ftruncate(fd, 0), 0);
    EXPECT_EQ(ReadAt(fd, 0, 16), "synced");

    disk_.PowerOn();
    EXPECT_TRUE(WriteAt(fd, 0, "after"));
    EXPECT_EQ(ReadAt(fd, 0, 16), "afterd");
    EXPECT_EQ(disk_.Syncs(), syncsBefore + 1);
    close(fd);
}

// A file cut shorter and grown again reads as zeros where it was cut, and so does the durable
// content after the cut is synced.
TEST_F(PowerCut, ACutFileReadsAsZerosWhereItWasCut) {
    ASSERT_TRUE(disk_.ok());
    const std::string path = disk_ / "cut";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteAt(fd, 0, std::string(10000, 'x')));
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(ftruncate(fd, 5000), 0);
    ASSERT_EQ(ftruncate(fd, 10000), 0);
    EXPECT_EQ(ReadAt(fd, 4998, 4), std::string("xx") + std::string(2, '\0'));
    EXPECT_EQ(ReadAt(fd, 9000, 4), std::string(4, '\0'));
    ASSERT_EQ(fsync(fd), 0);
    disk_.Cut();
    EXPECT_EQ(ReadAt(fd, 4998, 4), std::string("xx") + std::string(2, '\0'));
    EXPECT_EQ(ReadAt(fd, 9000, 4), std::string(4, '\0'));
    close(fd);
}

// An ext2 file system on a loop device over a backing file: a file synced with fsync survives the
// cut, one only written does not. (ext2 does not sync its bitmaps with a file: "e2fsck -n" finds
// them behind after such a cut, as after a real one.)
TEST_F(PowerCut, ThroughALoopDeviceOnlyWhatTheFileSystemFlushedSurvives) {
    ASSERT_TRUE(disk_.ok());
    const testing_support::TempDir work;
    const std::string blank = work / "blank.img";
    ASSERT_TRUE(testing_support::MakeImage(blank, 8 << 20, "ext2"));
    ASSERT_TRUE(disk_.Load("ext2.img", blank));
    const std::string mountDir = work / "mnt";
    ASSERT_EQ(mkdir(mountDir.c_str(), 0755), 0);
    {
        const auto device = testing_support::ScopedBlockDevice::OverImage("/dev/power-cut-test",
                                                                          disk_ / "ext2.img");
        ASSERT_TRUE(device->ok());
        ASSERT_EQ(RunShell("mount /dev/power-cut-test " + mountDir), 0);
        const long syncsBefore = disk_.Syncs();
        const std::string kept = mountDir + "/kept";
        const int fd = open(kept.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAt(fd, 0, "kept"));
        ASSERT_EQ(fsync(fd), 0);
        close(fd);
        EXPECT_GT(disk_.Syncs(), syncsBefore) << "the loop device sent no sync";
        testing_support::WriteFile(mountDir + "/lost", "lost");
        disk_.Cut();
        testing_support::UnmountAll(mountDir);
        EXPECT_TRUE(device->Detach());
    }
    disk_.PowerOn();
    const auto device =
        testing_support::ScopedBlockDevice::OverImage("/dev/power-cut-test", disk_ / "ext2.img");
    ASSERT_TRUE(device->ok());
    ASSERT_EQ(RunShell("mount /dev/power-cut-test " + mountDir), 0);
    EXPECT_EQ(ReadFile(mountDir + "/kept"), "kept");
    EXPECT_FALSE(PathExists(mountDir + "/lost"));
    testing_support::UnmountAll(mountDir);
    EXPECT_TRUE(device->Detach());
}

}  // namespace
