// Boot image installation on the sandbox's real boot partition: which rows an update carries, an
// install followed by a verification after a fresh mount, the files an update removes, the
// small-update and eMMC modes, the failures that stop an install, the collecting file under /tmp,
// and the removal of obsolete files.
#include <fcntl.h>
#include <sys/statvfs.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boot_patch_test_util.h"

namespace {

using boot_test::BootMediumTest;
using boot_test::Entries;
using boot_test::LoggedExactly;
using boot_test::ScopedProgram;
using boot_test::SetEmmcBoot;
using boot_test::SetTargetVolume;
using boot_test::WorkingTable;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;
using updater::kTmpRootPath;

// The scoped /bin/sync script appends "sync" here. SetUp deletes the file so each test counts only
// its own calls.
constexpr char kSyncCalls[] = "/tmp/sync.calls";

// The lines of the update's checksum file that contain one of `names`, grouped by name in the
// order given, as the install collects them.
std::string LinesNaming(const std::string &checksumText, const std::vector<std::string> &names) {
    // For names {"zImage", "rd.gz"}, the zImage lines come first and the rd.gz lines second,
    // whatever their order in the file. Matching is a case-sensitive substring test, so a line
    // naming both files appears twice.
    std::string lines;
    for (const std::string &name : names) {
        std::istringstream in(checksumText);
        for (std::string line; std::getline(in, line);) {
            if (line.find(name) != std::string::npos) {
                lines += line + "\n";
            }
        }
    }
    return lines;
}

// Fills the mounted medium until not one more byte fits, also for root.
void FillMedium() {
    const std::string path = std::string(vela::platform::kBootMountPoint) + "/filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 20, 'f');
    // Writing 1 MiB chunks until a write falls short, then halving down to 1 byte (21 sizes in
    // all), fills even the last partial block. The loop ends when size drops from 1 to 0.
    for (size_t size = chunk.size(); size > 0; size /= 2) {
        while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    close(fd);
    struct statvfs fs {};
    ASSERT_EQ(statvfs(vela::platform::kBootMountPoint, &fs), 0);
    // Zero free blocks, reserved ones included, means that even root cannot write another byte.
    EXPECT_EQ(fs.f_bfree, 0u);
}

class BootInstall : public BootMediumTest {
  protected:
    void SetUp() override {
        BootMediumTest::SetUp();
        // A leftover call file from an earlier test would add extra lines to the one-line count
        // expected at 649.
        testing_support::RemoveTree(kSyncCalls);
    }

    // A typical update in the working directory and the medium holding an older release.
    void PrepareUpdateAndMedium() {
        testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
        OpenMedium();
        // The medium holds hda1.tgz, updater and VERSION as well, so both the files the install
        // removes and the ones it replaces can be seen.
        PutOnMedium({"zImage", "rd.gz", "grub_cksum.vela", "hda1.tgz", "updater", "VERSION",
                     "vendor", "checksum.vela"},
                    "old");
    }

    // Init and install with the medium open; returns the install's result.
    int InitAndInstall(int smallUpdate) {
        int ret = VELABootInitPatch(table_.data(), kBootFileCount);
        // EXPECT instead of ASSERT, because this helper returns a value.
        EXPECT_EQ(ret, 0);
        return boot_test::InstallPatch(table_.data(), kBootFileCount, smallUpdate);
    }

    bool SameAsUpdate(const std::string &name) const {
        return ReadFile(OnMedium(name)) == ReadFile(InUpdate(name));
    }

    BootFileTable table_ = WorkingTable();
};

TEST_F(BootInstall, InitMarksTheRowsTheUpdateCarries) {
    testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
    OpenMedium();
    ASSERT_EQ(VELABootInitPatch(table_.data(), kBootFileCount), 0);
    // Row 2 stays 0 because the typical update has no "vender". Its own test at 667 shows the row
    // marked once the file is present.
    const std::vector<int> expected = {1, 1, 0, 1, 1, 1, 1, 1};
    for (int i = 0; i < kBootFileCount; ++i) {
        SCOPED_TRACE(table_[i].szName);
        EXPECT_EQ(table_[i].inPatch, expected[i]);
    }
    // The constant set itself is never written.
    EXPECT_EQ(kBootFileSet[0].inPatch, 0);
    EXPECT_STREQ(kBootFileSet[2].szPatchFile, "vender");
}

TEST_F(BootInstall, InitRefusesAnUpdateWithoutARequiredFile) {
    // Each required file is missing in turn. Init must return -1 and leave the medium holding just
    // the old zImage.
    for (const char *missing : {"zImage", "rd.gz", "grub_cksum.vela"}) {
        SCOPED_TRACE(missing);
        testing_support::ClearSyslog();
        testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
        testing_support::RemoveTree(InUpdate(missing));
        OpenMedium();
        PutOnMedium({"zImage"}, "old");
        const std::string before = ReadFile(OnMedium("zImage"));
        // The table is reset each round so marks from the previous round cannot leak in.
        table_ = WorkingTable();
        EXPECT_EQ(VELABootInitPatch(table_.data(), kBootFileCount), -1);
        EXPECT_TRUE(LoggedExactly(std::string("Lake of ") + missing + " for upgrade"));
        EXPECT_EQ(ReadFile(OnMedium("zImage")), before);
        EXPECT_EQ(Entries(vela::platform::kBootMountPoint), std::vector<std::string>{"zImage"});
        CloseMedium();
    }
}

TEST_F(BootInstall, InitFailsOnAMediumEntryThatCannotBeExamined) {
    testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
    OpenMedium();
    // A link to itself: stat meets a loop, not a missing file.
    ASSERT_EQ(symlink("vender", OnMedium("vender").c_str()), 0);
    EXPECT_EQ(VELABootInitPatch(table_.data(), kBootFileCount), -1);
    EXPECT_TRUE(LoggedExactly("Failed to stat file /tmp/bootmnt/vender"));
}

TEST_F(BootInstall, InstallThenVerifyAfterAFreshMount) {
    PrepareUpdateAndMedium();
    ASSERT_EQ(InitAndInstall(0), 0);
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.vela"}) {
        EXPECT_TRUE(SameAsUpdate(name)) << name;
    }
    // Removed instead of installed; the row the update does not carry is left alone.
    EXPECT_EQ(Entries(vela::platform::kBootMountPoint),
              (std::vector<std::string>{"checksum.vela", "grub_cksum.vela", "rd.gz", "vendor",
                                        "zImage"}));
    // The medium's checksum file holds only the update's lines for the three installed files,
    // grouped in that order.
    EXPECT_EQ(
        ReadFile(OnMedium("checksum.vela")),
        LinesNaming(ReadFile(InUpdate("checksum.vela")), {"zImage", "rd.gz", "grub_cksum.vela"}));
    EXPECT_TRUE(LoggedExactly("file [/tmp/bootmnt/hda1.tgz] is being removed"));
    EXPECT_TRUE(LoggedExactly("file [zImage] is being copied to [/tmp/bootmnt]"));
    EXPECT_TRUE(LoggedExactly("file [/tmp/bootmnt/rd.gz] process done."));
    // Verification runs after a close and a fresh open, so it reads what actually reached the
    // partition.
    CloseMedium();

    OpenMedium();
    EXPECT_EQ(VELABootVerifyPatch(vela::platform::kBootMountPoint), 0);
}

// A second install collects the lines from scratch; the medium's checksum file comes out the same,
// not doubled.
TEST_F(BootInstall, RetryCollectsTheChecksumLinesAfresh) {
    PrepareUpdateAndMedium();
    ASSERT_EQ(InitAndInstall(0), 0);
    const std::string first = ReadFile(OnMedium("checksum.vela"));
    ASSERT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), 0);
    EXPECT_EQ(ReadFile(OnMedium("checksum.vela")), first);
    EXPECT_EQ(VELABootVerifyPatch(vela::platform::kBootMountPoint), 0);
}

struct ModeCase {
    const char *label;
    int emmcBoot;
    int smallUpdate;
    bool archiveInstalled;      // "hda1.tgz" copied rather than removed
    bool checksumFileReplaced;  // the medium's checksum file holds the collected lines
};

class BootInstallMode : public BootInstall, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(BootInstallMode, InstallsAsTheModeAsks) {
    const ModeCase &mode = GetParam();
    ScopedProgram sync("/bin/sync", std::string("echo sync >> ") + kSyncCalls);
    SetEmmcBoot(mode.emmcBoot);
    PrepareUpdateAndMedium();
    const std::string oldChecksum = ReadFile(OnMedium("checksum.vela"));
    ASSERT_EQ(InitAndInstall(mode.smallUpdate), 0);

    for (const char *name : {"zImage", "rd.gz", "grub_cksum.vela"}) {
        EXPECT_TRUE(SameAsUpdate(name)) << name;
    }
    EXPECT_EQ(PathExists(OnMedium("hda1.tgz")), mode.archiveInstalled);
    if (mode.archiveInstalled) {
        EXPECT_TRUE(SameAsUpdate("hda1.tgz"));
    }
    // updater and VERSION are removed from the medium in every mode.
    EXPECT_FALSE(PathExists(OnMedium("updater")));
    EXPECT_FALSE(PathExists(OnMedium("VERSION")));
    std::vector<std::string> listed = {"zImage", "rd.gz", "grub_cksum.vela"};
    if (mode.archiveInstalled) {
        listed.push_back("hda1.tgz");
    }
    // In small-update mode the old checksum file stays; otherwise it is replaced by the collected
    // lines, with hda1.tgz's lines included only in eMMC mode.
    EXPECT_EQ(ReadFile(OnMedium("checksum.vela")),
              mode.checksumFileReplaced ? LinesNaming(ReadFile(InUpdate("checksum.vela")), listed)
                                        : oldChecksum);
    EXPECT_EQ(ReadFile(kSyncCalls), "sync\n");
}

// eMMC mode installs the archive instead of removing it. Small-update mode keeps the medium's
// checksum file.
INSTANTIATE_TEST_SUITE_P(Modes, BootInstallMode,
                         ::testing::Values(ModeCase{"Velaboot", 0, 0, false, true},
                                           ModeCase{"Emmc", 1, 0, true, true},
                                           ModeCase{"SmallUpdate", 0, 1, false, false},
                                           ModeCase{"SmallUpdateEmmc", 1, 1, true, false}),
                         [](const auto &param) { return std::string(param.param.label); });

TEST_F(BootInstall, VenderFileKeepsItsNameAndTakesTheVendorLine) {
    std::vector<testing_support::UpdateFile> files = testing_support::TypicalBootFiles();
    files.push_back({"vender", 2048});
    testing_support::WriteUpdateDir(update_.path(), files);
    const std::string vendorLine = "123 2048 vendor 2100 400\n";
    // The checksum line names "vendor", while the file installed on the medium keeps the name
    // "vender".
    WriteFile(InUpdate("checksum.vela"), ReadFile(InUpdate("checksum.vela")) + vendorLine);
    OpenMedium();
    ASSERT_EQ(InitAndInstall(0), 0);
    EXPECT_EQ(table_[2].inPatch, 1);
    EXPECT_TRUE(SameAsUpdate("vender"));
    EXPECT_FALSE(PathExists(OnMedium("vendor")));
    EXPECT_NE(ReadFile(OnMedium("checksum.vela")).find(vendorLine), std::string::npos);
}

struct FailureCase {
    const char *label;
    std::function<void(BootInstall &)> arrange;  // runs with the update written, medium open
    int expected;                                // result of the install
    std::string message;                         // logged as "updater:<line> <message>"
    bool zImageInstalled;                        // rows before the failing one were installed
    bool syncFails = false;                      // /bin/sync exits with 1
};

class BootInstallFailure : public BootInstall, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BootInstallFailure, StopsAtTheFailingStep) {
    const FailureCase &failure = GetParam();
    PrepareUpdateAndMedium();
    ASSERT_EQ(VELABootInitPatch(table_.data(), kBootFileCount), 0);
    failure.arrange(*this);
    std::unique_ptr<ScopedProgram> sync;
    if (failure.syncFails) {
        sync = std::make_unique<ScopedProgram>("/bin/sync", "exit 1");
    }
    std::string message = failure.message;
    // The placeholder "<update>" is 8 characters long and is replaced with the update directory's
    // path.
    if (const size_t at = message.find("<update>"); at != std::string::npos) {
        message.replace(at, 8, update_.path());
    }
    EXPECT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), failure.expected);
    EXPECT_TRUE(LoggedExactly(message)) << message;
    // zImage is the first row, so it shows whether the install stopped before or after copying any
    // file.
    EXPECT_EQ(SameAsUpdate("zImage"), failure.zImageInstalled);
    // The collecting path is removed so the next case does not inherit it, for example the
    // directory that CollectingFileCannotBeMade creates.
    testing_support::RemoveTree(updater::kInstallChecksumTmp);
}

// The cases fail at different points. A missing VERSION stops the install with 7 before any copy;
// a missing collecting file or a full partition also stops it before zImage is installed. A
// missing rd.gz checksum line or file, an undeletable hda1.tgz and a failing sync all fail after
// zImage.
INSTANTIATE_TEST_SUITE_P(
    Failures, BootInstallFailure,
    ::testing::Values(FailureCase{"UpdateVersionMissing",
                                  [](BootInstall &) { testing_support::RemoveTree("VERSION"); }, 7,
                                  "Failed to get patch (<update>) info", false},
                      FailureCase{"ChecksumLineMissing",
                                  [](BootInstall &) {
                                      // Relative names resolve in the working directory, which
                                      // holds the update. The expected grep command reads
                                      // 'checksum.vela' from there too.
                                      WriteFile("checksum.vela",
                                                LinesNaming(ReadFile("checksum.vela"), {"zImage"}));
                                  },
                                  -1,
                                  "Fail to get checksum. [/bin/grep -i 'rd.gz' 'checksum.vela' >> "
                                  "'/tmp/checksum.vela.tmp']",
                                  true},
                      FailureCase{"PatchFileGoneSinceInit",
                                  [](BootInstall &) { testing_support::RemoveTree("rd.gz"); }, -1,
                                  "fail to install patch.", true},
                      FailureCase{"PartitionFull", [](BootInstall &) { FillMedium(); }, -1,
                                  "fail to install patch.", false},
                      FailureCase{"RemovedFileIsADirectory",
                                  [](BootInstall &) {
                                      // hda1.tgz becomes a directory on the medium, so the
                                      // install's removal of it fails.
                                      const std::string archive =
                                          std::string(vela::platform::kBootMountPoint) +
                                          "/hda1.tgz";
                                      testing_support::RemoveTree(archive);
                                      mkdir(archive.c_str(), 0755);
                                  },
                                  -1, "fail to install patch.", true},
                      FailureCase{"CollectingFileCannotBeMade",
                                  [](BootInstall &) { mkdir(updater::kInstallChecksumTmp, 0755); },
                                  -1, "Failed to create /tmp/checksum.vela.tmp [Is a directory]",
                                  false},
                      FailureCase{"SyncFails", [](BootInstall &) {}, -1,
                                  "Cmd [/bin/sync] fail, ret = 1", true, true}),
    [](const auto &param) { return std::string(param.param.label); });

TEST_F(BootInstall, PlantedCollectingFileDoesNotRedirectTheLines) {
    struct Planting {
        const char *label;
        std::function<void()> plant;
    };
    const std::string victim = "/tmp/victim";
    const std::vector<Planting> plantings = {
        {"SymbolicLink", [&] { symlink(victim.c_str(), updater::kInstallChecksumTmp); }},
        {"ForeignFileWithLines",
         [&] {
             // The planted file is owned by uid 1000 and already holds a zImage line. The install
             // must not append to it, or the medium's checksum file would gain that line.
             WriteFile(updater::kInstallChecksumTmp, "1 1 zImage 1 1\n");
             chown(updater::kInstallChecksumTmp, 1000, 1000);
         }},
    };
    PrepareUpdateAndMedium();
    ASSERT_EQ(VELABootInitPatch(table_.data(), kBootFileCount), 0);
    for (const Planting &planting : plantings) {
        SCOPED_TRACE(planting.label);
        WriteFile(victim, "precious\n");
        testing_support::RemoveTree(updater::kInstallChecksumTmp);
        planting.plant();
        ASSERT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), 0);
        EXPECT_EQ(ReadFile(victim), "precious\n");
        // After each install, the collecting path is a regular file owned by root, and the victim
        // is untouched.
        struct stat st {};
        ASSERT_EQ(lstat(updater::kInstallChecksumTmp, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(ReadFile(OnMedium("checksum.vela")),
                  LinesNaming(ReadFile(InUpdate("checksum.vela")),
                              {"zImage", "rd.gz", "grub_cksum.vela"}));
    }
}

class BootRemoveFile : public BootMediumTest {};

TEST_F(BootRemoveFile, RemovesWhatIsThereAndReportsWhatFailed) {
    struct Case {
        const char *label;
        std::function<void()> arrange;  // runs with the medium open
        int expected;
        std::string message;
    };
    // Absent files and dangling links count as success. A non-empty directory fails, with a result
    // of 256 (1 << 8), the wait-status form of exit code 1, and the log shows Err[1].
    const std::vector<Case> cases = {
        {"Absent", [] {}, 0, ""},
        {"Present", [] { WriteFile(OnMedium("i211Tools.tgz"), "old tools"); }, 0, ""},
        {"DanglingLink", [] { symlink("/nowhere", OnMedium("i211Tools.tgz").c_str()); }, 0, ""},
        {"NonEmptyDirectory",
         [] {
             mkdir(OnMedium("i211Tools.tgz").c_str(), 0755);
             WriteFile(OnMedium("i211Tools.tgz/inner"), "x");
         },
         1 << 8, "Failed to remove file:/tmp/bootmnt/i211Tools.tgz, Err[1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::ClearSyslog();
        WipeMedium();
        OpenMedium();
        c.arrange();
        // The medium is closed again because VELABootRemoveFile opens the partition itself.
        CloseMedium();
        EXPECT_EQ(VELABootRemoveFile("i211Tools.tgz"), c.expected);
        if (!c.message.empty()) {
            EXPECT_TRUE(LoggedExactly(c.message));
        }
        OpenMedium();
        struct stat st {};
        // The file remains afterwards only in the failing case.
        EXPECT_EQ(lstat(OnMedium("i211Tools.tgz").c_str(), &st) == 0, c.expected != 0);
        CloseMedium();
        // A removal must leave the install count as it was at the start, and BootSemValue must not
        // be zero after each call.
        EXPECT_EQ(boot_test::InstallCount(), startCount_);
        EXPECT_NE(boot_test::BootSemValue(), 0);
    }
}

TEST_F(BootRemoveFile, PartitionThatDoesNotOpen) {
    testing_support::RemoveTree(vela::platform::kBootMountPoint);
    // A plain file at the mount point keeps the boot partition from mounting. It is removed right
    // after the call, so later tests get the directory path back.
    WriteFile(vela::platform::kBootMountPoint, "not a directory");
    EXPECT_EQ(VELABootRemoveFile("i211Tools.tgz"), -1);
    testing_support::RemoveTree(vela::platform::kBootMountPoint);
    EXPECT_TRUE(LoggedExactly("Failed to mount boot partition"));
}

}  // namespace
