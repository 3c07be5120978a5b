// The files of an update directory as the run reads them: what each kind of entry is taken for
// (links only where they resolve inside the directory), and the copy out of the directory from the
// descriptor that was checked, with the target handled as "cp -f" and "cp -af" handle it.
#include "updater/common/update_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/appliance.h"
#include "support/storage.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using updater::CopyAttributes;
using updater::CopyUpdateFile;
using updater::EntryKind;

namespace {

namespace fs = std::filesystem;

// A socket bound at `path`, left there when the descriptor is closed.
void MakeSocket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, path.c_str(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)), 0);
    close(fd);
}

struct stat Lstat(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

class UpdateFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(update_ / "sub");
        WriteFile(update_ / "sub/file", "inside");
        WriteFile(outside_ / "secret", "outside");
    }

    TempDir update_;
    TempDir outside_;
};

TEST_F(UpdateFileTest, EachKindOfEntryIsTakenForWhatItIs) {
    WriteFile(update_ / "regular", "bytes");
    ASSERT_EQ(mkfifo((update_ / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mknod((update_ / "device").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    MakeSocket(update_ / "socket");
    fs::create_symlink("sub/file", update_ / "inside");
    fs::create_symlink(update_ / "sub/file", update_ / "inside-absolute");
    fs::create_symlink("sub", update_ / "inside-directory");
    fs::create_symlink(".", update_ / "itself");
    ASSERT_EQ(mkfifo((update_ / "sub/fifo").c_str(), 0644), 0);
    fs::create_symlink("sub/fifo", update_ / "inside-fifo");
    fs::create_symlink(outside_ / "secret", update_ / "out");
    fs::create_symlink("../" + fs::path(outside_.path()).filename().string() + "/secret",
                       update_ / "out-relative");
    fs::create_symlink("/etc", update_ / "out-directory");
    fs::create_symlink("sub/none", update_ / "dangling");
    fs::create_symlink("loop", update_ / "loop");
    // Out of the directory and back into it: where it ends is what counts.
    fs::create_symlink(update_.path(), outside_ / "back");
    fs::create_symlink(outside_ / "back/sub/file", update_ / "out-and-back");

    struct Case {
        const char *name;
        EntryKind kind;
        bool viaLink;
        std::string description;
    } const cases[] = {
        {"missing", EntryKind::kMissing, false, "nothing"},
        {"regular", EntryKind::kRegular, false, "a regular file"},
        {"sub", EntryKind::kDirectory, false, "a directory"},
        {"fifo", EntryKind::kFifo, false, "a FIFO"},
        {"device", EntryKind::kCharDevice, false, "a character device"},
        {"socket", EntryKind::kSocket, false, "a socket"},
        {"inside", EntryKind::kRegular, true,
         "a symbolic link to sub/file, which is a regular file"},
        {"inside-absolute", EntryKind::kRegular, true,
         "a symbolic link to " + (update_ / "sub/file") + ", which is a regular file"},
        {"inside-directory", EntryKind::kDirectory, true,
         "a symbolic link to sub, which is a directory"},
        {"itself", EntryKind::kDirectory, true, "a symbolic link to ., which is a directory"},
        {"inside-fifo", EntryKind::kFifo, true, "a symbolic link to sub/fifo, which is a FIFO"},
        {"out", EntryKind::kLinkOutside, true,
         "a symbolic link to " + (outside_ / "secret") + ", outside the update directory"},
        {"out-relative", EntryKind::kLinkOutside, true,
         "a symbolic link to " + (outside_ / "secret") + ", outside the update directory"},
        {"out-directory", EntryKind::kLinkOutside, true,
         "a symbolic link to /etc, outside the update directory"},
        {"dangling", EntryKind::kLinkBroken, true,
         "a symbolic link to sub/none, which leads nowhere"},
        {"loop", EntryKind::kLinkBroken, true, "a symbolic link to loop, which leads nowhere"},
        {"out-and-back", EntryKind::kRegular, true,
         "a symbolic link to " + (outside_ / "back/sub/file") + ", which is a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const updater::UpdateEntry entry = updater::ExamineUpdateEntry(update_.path(), c.name);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.viaLink, c.viaLink);
        EXPECT_EQ(updater::DescribeUpdateEntry(entry), c.description);
        const updater::UpdateFile file = updater::OpenUpdateFile(update_.path(), c.name);
        EXPECT_EQ(static_cast<bool>(file), c.kind == EntryKind::kRegular);
        if (file) {
            EXPECT_TRUE(S_ISREG(file.info.st_mode));
            EXPECT_EQ(file.info.st_ino, Lstat(file.entry.path).st_ino);
        }
    }
    // A link inside stands for what it leads to; the examined path is where the bytes are.
    EXPECT_EQ(updater::ExamineUpdateEntry(update_.path(), "inside").path,
              fs::canonical(update_ / "sub/file").string());
    EXPECT_EQ(updater::DescribeRefusal(updater::ExamineUpdateEntry(update_.path(), "fifo")),
              "fifo of the update is a FIFO, not a regular file of the update directory");
    EXPECT_EQ(
        updater::DescribeRefusal(updater::ExamineUpdateEntry(update_.path(), "regular"), true),
        "regular of the update is a regular file, not a directory of the update directory");
}

// Relative to the working directory, as the boot media steps name their files.
TEST_F(UpdateFileTest, TheDirectoryMayBeTheWorkingDirectory) {
    fs::create_symlink(outside_ / "secret", update_ / "out");
    fs::create_symlink("sub/file", update_ / "inside");
    const std::string saved = fs::current_path();
    ASSERT_EQ(chdir(update_.path().c_str()), 0);
    EXPECT_EQ(updater::ExamineUpdateEntry(".", "out").kind, EntryKind::kLinkOutside);
    const updater::UpdateFile inside = updater::OpenUpdateFile(".", "inside");
    EXPECT_TRUE(inside);
    EXPECT_EQ(chdir(saved.c_str()), 0);
}

TEST_F(UpdateFileTest, CopyWritesEveryByteToANewTarget) {
    // More than one chunk of the copy, with bytes of every value.
    std::string bytes;
    for (int i = 0; i < 300 * 1024; ++i) {
        bytes.push_back(static_cast<char>(i * 7 % 251));
    }
    WriteFile(update_ / "zImage", bytes);
    ASSERT_EQ(chmod((update_ / "zImage").c_str(), 0750), 0);
    TempDir medium;
    const mode_t mask = umask(022);
    EXPECT_TRUE(CopyUpdateFile(update_.path(), "zImage", medium / "zImage"));
    umask(mask);
    EXPECT_TRUE(ReadFile(medium / "zImage") == bytes);
    EXPECT_EQ(Lstat(medium / "zImage").st_mode & 07777, 0750u);
}

TEST_F(UpdateFileTest, PlainCopyRewritesAnExistingFileInPlaceKeepingItsMode) {
    WriteFile(update_ / "rd.gz", "new");
    TempDir medium;
    WriteFile(medium / "rd.gz", "the old and longer contents");
    ASSERT_EQ(chmod((medium / "rd.gz").c_str(), 0600), 0);
    const ino_t inode = Lstat(medium / "rd.gz").st_ino;
    EXPECT_TRUE(CopyUpdateFile(update_.path(), "rd.gz", medium / "rd.gz"));
    EXPECT_EQ(ReadFile(medium / "rd.gz"), "new");
    EXPECT_EQ(Lstat(medium / "rd.gz").st_mode & 07777, 0600u);
    EXPECT_EQ(Lstat(medium / "rd.gz").st_ino, inode);
}

TEST_F(UpdateFileTest, PreservingCopyKeepsModeAndTimes) {
    WriteFile(update_ / "bios.ROM", "image");
    ASSERT_EQ(chmod((update_ / "bios.ROM").c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, (update_ / "bios.ROM").c_str(), times, 0), 0);
    TempDir medium;
    WriteFile(medium / "bios.ROM", "old");
    ASSERT_EQ(chmod((medium / "bios.ROM").c_str(), 0666), 0);
    EXPECT_TRUE(CopyUpdateFile(update_.path(), "bios.ROM", medium / "bios.ROM",
                               {CopyAttributes::kPreserve}));
    const struct stat copied = Lstat(medium / "bios.ROM");
    EXPECT_EQ(ReadFile(medium / "bios.ROM"), "image");
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 500);
}

// Whatever stands at the target other than a regular file or a directory is replaced, never
// written through or waited on; a directory fails the copy.
TEST_F(UpdateFileTest, TargetThatIsNotARegularFileIsReplacedOrRefused) {
    WriteFile(update_ / "zImage", "kernel");
    TempDir medium;
    WriteFile(outside_ / "victim", "untouched");
    fs::create_symlink(outside_ / "victim", medium / "link");
    ASSERT_EQ(mkfifo((medium / "fifo").c_str(), 0644), 0);
    fs::create_directories(medium / "directory");
    for (const char *target : {"link", "fifo"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(CopyUpdateFile(update_.path(), "zImage", medium / target));
        EXPECT_TRUE(S_ISREG(Lstat(medium / target).st_mode));
        EXPECT_EQ(ReadFile(medium / target), "kernel");
    }
    EXPECT_EQ(ReadFile(outside_ / "victim"), "untouched");
    errno = 0;
    EXPECT_FALSE(CopyUpdateFile(update_.path(), "zImage", medium / "directory"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_empty(medium / "directory"));
}

// A source that is not a regular file of the update directory writes nothing: the target keeps
// what it held, or is not made at all.
TEST_F(UpdateFileTest, SourceThatIsNotARegularFileOfTheDirectoryWritesNothing) {
    ASSERT_EQ(mkfifo((update_ / "rd.gz").c_str(), 0644), 0);
    fs::create_symlink(outside_ / "secret", update_ / "zImage");
    fs::create_directories(update_ / "vender");
    TempDir medium;
    WriteFile(medium / "zImage", "old kernel");
    for (const char *name : {"rd.gz", "zImage", "vender", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CopyUpdateFile(update_.path(), name, medium / name));
    }
    EXPECT_EQ(ReadFile(medium / "zImage"), "old kernel");
    EXPECT_FALSE(fs::exists(fs::symlink_status(medium / "rd.gz")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(medium / "vender")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(medium / "missing")));
}

// The descriptor form writes at the target's position and leaves the target open to its owner,
// who may sync and rename it.
TEST_F(UpdateFileTest, CopyIntoAnOpenDescriptor) {
    WriteFile(update_ / "grub_cksum.vela", "lines");
    TempDir medium;
    const std::string beside = medium / "grub_cksum.vela.new";
    vela::UniqueFd target(open(beside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(target);
    ASSERT_EQ(write(target.get(), "head:", 5), 5);
    const updater::UpdateFile source = updater::OpenUpdateFile(update_.path(), "grub_cksum.vela");
    ASSERT_TRUE(source);
    EXPECT_TRUE(CopyUpdateFile(source, target.get(), {}));
    EXPECT_EQ(fsync(target.get()), 0);
    target.reset();
    EXPECT_EQ(ReadFile(beside), "head:lines");
    // The same checked descriptor serves a second copy from its start.
    EXPECT_TRUE(CopyUpdateFile(source, medium / "grub_cksum.vela", {}));
    EXPECT_EQ(ReadFile(medium / "grub_cksum.vela"), "lines");
}

}  // namespace
