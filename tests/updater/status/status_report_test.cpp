// Progress file rewritten in place under flock; update log lines appended durably.
#include "updater/status/status_report.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "support/appliance.h"
#include "vlib_scoped.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each test starts and ends with the progress file's name absent, so nothing carries over between
// tests through the shared /tmp name.
class ProgressFile : public ::testing::Test {
  protected:
    void SetUp() override { unlink(updater::kProgressFile); }
    void TearDown() override { unlink(updater::kProgressFile); }
};

TEST_F(ProgressFile, LinesAsWritten) {
    // Each line is stage, colon, value, colon, then six spaces. 150 comes out as 100, while -21 is
    // written unchanged.
    struct Case {
        char stage;
        int value;
        const char *expected;
    } cases[] = {
        {'P', 40, "P:40:      "},
        {'C', 150, "C:100:      "},
        {'A', -21, "A:-21:      "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // Removed before each case, so a longer earlier line leaves no blanks behind. The next
        // test shows what would remain otherwise.
        unlink(updater::kProgressFile);
        EXPECT_EQ(WriteUpdateProgress(c.stage, c.value), 0);
        EXPECT_EQ(ReadFile(updater::kProgressFile), c.expected);
    }
}

TEST_F(ProgressFile, ShorterLineLeavesBlanksOfTheLongerOne) {
    ASSERT_EQ(WriteUpdateProgress('C', 100), 0);
    ASSERT_EQ(WriteUpdateProgress('R', 0), 0);
    // "C:100:" plus six spaces is 12 bytes and "R:0:" is 4. The rewrite keeps the 12-byte length,
    // so 8 spaces follow: the file is written over, not truncated.
    EXPECT_EQ(ReadFile(updater::kProgressFile), "R:0:" + std::string(8, ' '));
}

TEST_F(ProgressFile, LockedByAReaderKeepsOldLine) {
    ASSERT_EQ(WriteUpdateProgress('P', 30), 0);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t reader = fork();
    if (reader == 0) {
        int fd = open(updater::kProgressFile, O_RDONLY);
        // The child takes an exclusive flock on its own descriptor and reports through the ready
        // pipe. It keeps the lock until the parent writes to release.
        char byte = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    // -2 comes back while the lock is held elsewhere. The writer returns without waiting, since
    // the child holds the lock until released, and the old line stays whole.
    EXPECT_EQ(WriteStatusFile(updater::kProgressFile, "P:60:      ", 0), -2);
    EXPECT_EQ(WriteUpdateProgress('P', 60), -2);
    EXPECT_EQ(ReadFile(updater::kProgressFile), "P:30:      ");

    (void)!write(release[1], "x", 1);
    int status = 0;
    // Waiting for the child's exit makes sure its lock is gone before the next write expects 0.
    waitpid(reader, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
    EXPECT_EQ(WriteUpdateProgress('P', 60), 0) << "the lock is free again";
    EXPECT_EQ(ReadFile(updater::kProgressFile), "P:60:      ");
}

// Whatever another user of the shared /tmp plants at the progress file's name is never written
// through: it is replaced by a new regular file that holds the line.
TEST_F(ProgressFile, PlantedNamesAreReplacedNotWrittenThrough) {
    const std::string victim = "/tmp/victim";
    // The name a directory is moved aside under begins with the progress file's name and a dot.
    // The check at the end finds it by that prefix.
    const std::string aside = std::string(updater::kProgressFile) + ".";
    struct Case {
        const char *what;
        std::function<void()> plant;
    } const cases[] = {
        {"link to a file", [&] { ASSERT_EQ(symlink(victim.c_str(), updater::kProgressFile), 0); }},
        {"dangling link",
         [&] { ASSERT_EQ(symlink("/tmp/victim-new", updater::kProgressFile), 0); }},
        {"hard link to a file",
         [&] { ASSERT_EQ(link(victim.c_str(), updater::kProgressFile), 0); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(updater::kProgressFile, 0666), 0); }},
        {"empty directory", [&] { ASSERT_EQ(mkdir(updater::kProgressFile, 0777), 0); }},
        {"directory with a file",
         [&] {
             ASSERT_EQ(mkdir(updater::kProgressFile, 0777), 0);
             WriteFile(std::string(updater::kProgressFile) + "/kept", "kept");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(victim, "victim");
        c.plant();
        EXPECT_EQ(WriteUpdateProgress('R', 0), 0);
        struct stat st {};
        ASSERT_EQ(lstat(updater::kProgressFile, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A link count of 1 shows that the hard-link case was replaced. A file still sharing
        // victim's inode would count 2.
        EXPECT_EQ(st.st_nlink, 1u);
        if (S_ISREG(st.st_mode)) {  // (reading a FIFO left there would wait for a writer)
            EXPECT_EQ(ReadFile(updater::kProgressFile), "R:0:      ");
        }
        // victim keeps its text and the dangling link's target is never created, so neither kind
        // of link was written through.
        EXPECT_EQ(ReadFile(victim), "victim");
        EXPECT_FALSE(PathExists("/tmp/victim-new"));
        testing_support::RemoveTree(updater::kProgressFile);
        unlink(victim.c_str());
        unlink("/tmp/victim-new");
    }
    // The directory with a file was moved aside, not emptied.
    std::vector<std::string> moved;
    // Exactly one entry is expected. The empty directory leaves nothing under the prefix; only the
    // one holding a file does.
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().string().rfind(aside, 0) == 0) {
            moved.push_back(entry.path());
        }
    }
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(ReadFile(moved[0] + "/kept"), "kept");
    std::filesystem::remove_all(moved[0]);
}

TEST(StatusFile, OpenFailures) {
    TempDir dir;
    // -1 for a missing parent directory, for a directory at the name, and for a symbolic link. -3
    // when the write itself fails, as every write to /dev/full fails with ENOSPC.
    EXPECT_EQ(WriteStatusFile((dir / "missing/progress").c_str(), "x", 1), -1);
    EXPECT_EQ(WriteStatusFile(dir.path().c_str(), "x", 1), -1);
    EXPECT_EQ(WriteStatusFile("/dev/full", "x", 0), -3);
    // A symbolic link is not followed.
    WriteFile(dir / "target", "target");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    // Unlike the progress file's planted names, a link here is refused, not replaced, and its
    // target keeps its text.
    EXPECT_EQ(WriteStatusFile((dir / "link").c_str(), "x", 1), -1);
    EXPECT_EQ(ReadFile(dir / "target"), "target");
}

class UpdateLog : public ::testing::Test {
  protected:
    void SetUp() override { unlink(updater::kUpdateLogFile); }
    void TearDown() override { unlink(updater::kUpdateLogFile); }
};

// Whether `stamp` has the shape "YYYY/mm/dd HH:MM:SS".
bool IsTimeStamp(const std::string &stamp) {
    const std::string shape = "dddd/dd/dd dd:dd:dd";
    if (stamp.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast to unsigned char keeps isdigit defined for bytes above 127.
        bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(stamp[i])) != 0
                                  : stamp[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

TEST_F(UpdateLog, LinesAreStampedTabbedAndAppended) {
    WriteFile(updater::kUpdateLogFile, "earlier line\n");
    WriteUpdateLog("Start of the update...");
    // A null text between two lines; the count of 3 lines below shows that it appends nothing.
    WriteUpdateLog(nullptr);
    WriteUpdateLog("Failed to accomplish the update! (errno = 5)");

    std::istringstream content(ReadFile(updater::kUpdateLogFile));
    std::vector<std::string> lines;
    for (std::string line; std::getline(content, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    const char *texts[] = {"Start of the update...",
                           "Failed to accomplish the update! (errno = 5)"};
    for (int i = 0; i < 2; ++i) {
        const std::string &line = lines[static_cast<size_t>(i) + 1];
        SCOPED_TRACE(line);
        ASSERT_GT(line.size(), 20u);
        // Each appended line is a 19-character stamp, a tab at index 19, then the text from index
        // 20 unchanged.
        EXPECT_TRUE(IsTimeStamp(line.substr(0, 19)));
        EXPECT_EQ(line[19], '\t');
        EXPECT_EQ(line.substr(20), texts[i]);
    }
    // The file ends with a newline, so the last appended line is complete.
    EXPECT_EQ(ReadFile(updater::kUpdateLogFile).back(), '\n');
}

TEST_F(UpdateLog, MissingLogIsCreated) {
    ASSERT_FALSE(PathExists(updater::kUpdateLogFile));
    WriteUpdateLog("text with %s inside");
    // "%s" appears verbatim in the log, so the text is not used as a format string.
    EXPECT_NE(ReadFile(updater::kUpdateLogFile).find("\ttext with %s inside\n"), std::string::npos);
}

}  // namespace
