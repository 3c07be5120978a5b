// Backup and restore of the boot images around an install on the sandbox's real boot partition,
// and the recover-patch backup for system migration onto a real root partition: round trips,
// files without a backup, a restore that goes on after a failed row, full and unreadable places,
// and the collecting file under /tmp.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boot_patch_test_util.h"

namespace {

using boot_test::BootMediumTest;
using boot_test::DropFileAccessOverride;
using boot_test::Entries;
using boot_test::LoggedExactly;
using boot_test::SetEmmcBoot;
using boot_test::SetTargetVolume;
using boot_test::WorkingTable;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::WriteFile;
using updater::kTmpRootPath;

// Every file of a directory (lost+found left out) with its content.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::string &dir) {
    // Pairs follow the order Entries gives, so two snapshots compare equal only when names, order
    // and contents all match. The tests below use this to check that a directory comes back byte
    // for byte.
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string &name : Entries(dir)) {
        files.emplace_back(name, ReadFile(dir + "/" + name));
    }
    return files;
}

// Each test initialises this fixture's working table once in Prepare, then runs backup, install
// and restore on that same table. The inPatch marks that init sets therefore steer all three
// steps.
class BootBackup : public BootMediumTest {
  protected:
    // A typical update (plus "vender" when asked) and the medium holding the older release.
    void Prepare(const std::vector<std::string> &onMedium, bool withVender = false) {
        // The optional "vender" file is added as a file of the update under that name, while the
        // checksum line appended below names "vendor".
        std::vector<testing_support::UpdateFile> files = testing_support::TypicalBootFiles();
        if (withVender) {
            files.push_back({"vender", 2048});
        }
        testing_support::WriteUpdateDir(update_.path(), files);
        if (withVender) {
            // The appended line names "vendor", the name the table's row uses. That lets the row
            // find its checksum even though the update's file is "vender".
            WriteFile(InUpdate("checksum.vela"),
                      ReadFile(InUpdate("checksum.vela")) + "123 2048 vendor 2100 400\n");
        }
        // The medium must be open and hold the older release before init runs, because init looks
        // at entries on the medium as well as in the update.
        OpenMedium();
        PutOnMedium(onMedium, "old");
        // Init marks the rows the update carries. Backup and restore read those marks, so every
        // test calls Prepare before anything else.
        ASSERT_EQ(VELABootInitPatch(table_.data(), kBootFileCount), 0);
    }

    // This is the exact command text that backup logs when a copy fails. Tests build the expected
    // log line from it, with Backup(name) as the file's path in the backup directory on the target
    // volume.
    std::string BackupCommand(const std::string &name) const {
        return "/bin/cp -f '/tmp/bootmnt/" + name + "' '" + Backup(name) + "'";
    }

    // Every fixture instance gets its own working table, so marks set by init in one test never
    // reach another.
    BootFileTable table_ = WorkingTable();
};

// The older release has every row's file except "vendor". Prepare without "vender" also leaves
// that row unmarked, so restore logs it as skipped.
const std::vector<std::string> kOldRelease = {"zImage",  "rd.gz",   "grub_cksum.vela", "hda1.tgz",
                                              "updater", "VERSION", "checksum.vela"};

// This is the round trip: backup copies the medium, install changes it, and restore must give back
// the first snapshot exactly.
TEST_F(BootBackup, BackupInstallRestoreGivesTheMediumBackByteForByte) {
    Prepare(kOldRelease);
    const auto before = Snapshot(vela::platform::kBootMountPoint);
    ASSERT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    // The backup directory equals the medium file for file. So every file of the older release got
    // a copy, and nothing else was added.
    EXPECT_EQ(Snapshot(volume_.path() + "/" + updater::kBootBackupDirName), before);
    ASSERT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), 0);
    // This guard makes sure the install changed the medium. Without it, the restore check at the
    // end would pass even if restore did nothing.
    ASSERT_NE(Snapshot(vela::platform::kBootMountPoint), before);
    EXPECT_EQ(VELABootRestorePatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    EXPECT_EQ(Snapshot(vela::platform::kBootMountPoint), before);
    EXPECT_TRUE(LoggedExactly("Skip restoring [vendor]"));
    EXPECT_TRUE(LoggedExactly("Restoring [zImage]"));
    EXPECT_TRUE(LoggedExactly("Copying file [" + Backup("zImage") +
                              "] as [/tmp/bootmnt/zImage], result[0]"));
}

TEST_F(BootBackup, RestoreRemovesAFileThatHadNoBackup) {
    // On eMMC models the root archive is installed; the medium had none before.
    SetEmmcBoot(1);
    // With "vender" in the update, the "vendor" row is marked. The medium holds "vendor" but no
    // "hda1.tgz".
    Prepare({"zImage", "rd.gz", "grub_cksum.vela", "vendor", "checksum.vela"}, true);
    const auto before = ReadFile(OnMedium("vendor"));
    // A stale backup of hda1.tgz is planted. Backup must delete it because the medium now has no
    // such file; otherwise restore would copy the stale content back instead of removing the
    // installed archive.
    std::filesystem::create_directories(volume_.path() + "/" + updater::kBootBackupDirName);
    WriteFile(Backup("hda1.tgz"), "stale copy of an earlier run");
    ASSERT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    EXPECT_FALSE(PathExists(Backup("hda1.tgz")));
    ASSERT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), 0);
    // In eMMC mode the archive was installed, so restore has a file to remove.
    ASSERT_TRUE(PathExists(OnMedium("hda1.tgz")));

    EXPECT_EQ(VELABootRestorePatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    // Without a backup, restore removes the medium's copy, which returns the medium to its state
    // before the install.
    EXPECT_FALSE(PathExists(OnMedium("hda1.tgz")));
    EXPECT_TRUE(LoggedExactly("Removing file [/tmp/bootmnt/hda1.tgz], result[0]"));
    // The "vendor" row acts on "vendor"; the installed "vender" stays.
    EXPECT_EQ(ReadFile(OnMedium("vendor")), before);
    EXPECT_TRUE(PathExists(OnMedium("vender")));
    // The update's VERSION and updater were never on the medium: nothing to remove, no failure.
    EXPECT_TRUE(LoggedExactly("Removing file [/tmp/bootmnt/VERSION], result[0]"));
}

TEST_F(BootBackup, RestoreGoesOnAfterAFailedRow) {
    Prepare(kOldRelease);
    const auto before = Snapshot(vela::platform::kBootMountPoint);
    ASSERT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    ASSERT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), 0);
    // The backup of the second row cannot be copied back.
    testing_support::RemoveTree(Backup("rd.gz"));
    ASSERT_EQ(mkdir(Backup("rd.gz").c_str(), 0755), 0);

    // Restore reports -1 overall but still handles the rows after rd.gz, as the loop below checks.
    EXPECT_EQ(VELABootRestorePatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), -1);
    EXPECT_TRUE(LoggedExactly("Restore [rd.gz] fail, remove it from velaboot"));
    // Every file except rd.gz must hold its content from before the install.
    for (const auto &[name, content] : before) {
        if (name != "rd.gz") {
            EXPECT_EQ(ReadFile(OnMedium(name)), content) << name;
        }
    }
}

TEST_F(BootBackup, RestoreKeepsTheMediumFileWhenTheBackupCannotBeExamined) {
    // spoil damages the backup directory after a fresh backup. withoutFileAccessOverride makes the
    // child call DropFileAccessOverride first. The child exits 2 when that call fails, 1 when
    // restore does not return -1, and 0 otherwise.
    struct Case {
        const char *label;
        std::function<void(const std::string &backupDir)> spoil;
        bool withoutFileAccessOverride;
    };
    const std::vector<Case> cases = {
        {"BackupDirectoryIsAFile",
         [](const std::string &dir) {
             testing_support::RemoveTree(dir);
             WriteFile(dir, "not a directory");
         },
         false},
        {"BackupDirectoryUnreadable", [](const std::string &dir) { chmod(dir.c_str(), 0); }, true},
    };
    Prepare(kOldRelease);
    // A first backup and install put the new files on the medium. The installed snapshot is what
    // restore must leave untouched.
    ASSERT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    ASSERT_EQ(boot_test::InstallPatch(table_.data(), kBootFileCount, 0), 0);
    const auto installed = Snapshot(vela::platform::kBootMountPoint);
    const std::string backupDir = volume_.path() + "/" + updater::kBootBackupDirName;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::ClearSyslog();
        // Each case starts from a fresh backup of the installed medium, taken before spoil runs.
        ASSERT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
        c.spoil(backupDir);
        // The child gets a const copy of the table, which carries the same marks as table_.
        const BootFileTable table = table_;
        const int status = testing_support::RunInChild([&] {
            if (c.withoutFileAccessOverride && !DropFileAccessOverride()) {
                return 2;
            }
            return VELABootRestorePatch(table.data(), kBootFileCount, boot_test::TargetVolume()) ==
                           -1
                       ? 0
                       : 1;
        });
        // Only a normal exit with status 0 counts as a pass. Status 2 means the override could not
        // be dropped, and 1 means a wrong restore result.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The medium is unchanged: restore did not delete a file whose backup it could not
        // examine.
        EXPECT_EQ(Snapshot(vela::platform::kBootMountPoint), installed);
        EXPECT_TRUE(LoggedExactly("Restore [zImage] fail, remove it from velaboot"));
        // The mode is restored first so the directory can be removed. The next case's backup then
        // starts without a backup directory.
        chmod(backupDir.c_str(), 0755);
        testing_support::RemoveTree(backupDir);
    }
}

TEST_F(BootBackup, MissingFilesOnTheMedium) {
    // A missing file that is not required leaves no backup; a missing required one fails.
    Prepare({"zImage", "grub_cksum.vela"}, true);
    std::filesystem::create_directories(volume_.path() + "/" + updater::kBootBackupDirName);
    // This stale "vendor" backup must be gone after a successful backup, as checked at 177.
    WriteFile(Backup("vendor"), "stale copy of an earlier run");
    // The missing rd.gz makes backup fail with -1, and the log names its cp command.
    EXPECT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), -1);
    EXPECT_TRUE(LoggedExactly("fail to backup images. " + BackupCommand("rd.gz")));
    // zImage, an earlier row, was still copied before the failure.
    EXPECT_EQ(ReadFile(Backup("zImage")), ReadFile(OnMedium("zImage")));

    PutOnMedium({"rd.gz"}, "old");
    // With rd.gz present, backup succeeds. Absent rows that are not required leave no backup, so
    // exactly three files remain.
    EXPECT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), 0);
    EXPECT_FALSE(PathExists(Backup("vendor")));
    EXPECT_EQ(Entries(volume_.path() + "/" + updater::kBootBackupDirName),
              (std::vector<std::string>{"grub_cksum.vela", "rd.gz", "zImage"}));
}

TEST_F(BootBackup, TargetVolumeThatIsFullOrNoDirectory) {
    Prepare(kOldRelease);
    // zImage becomes 256 * 1024 bytes, more than the tmpfs mounted below can hold beside its other
    // content.
    WriteFile(OnMedium("zImage"), testing_support::GeneratedContent("old/big", 256 * 1024));
    {
        // Too small for the kernel: the half-made copy is not left as a backup.
        auto full = testing_support::ScopedMount::Tmpfs("/tmp/fullvol", 64);
        ASSERT_TRUE(full->mounted());
        SetTargetVolume("/tmp/fullvol");
        EXPECT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()),
                  -1);
        EXPECT_TRUE(
            LoggedExactly("fail to backup images. /bin/cp -f '/tmp/bootmnt/zImage' "
                          "'/tmp/fullvol/velab@ckup/zImage'"));
        // The half-written copy is removed, not left behind as if it were a backup.
        EXPECT_FALSE(PathExists("/tmp/fullvol/velab@ckup/zImage"));
    }
    // A plain file used as the target volume leaves nowhere to create the backup directory, so
    // backup fails at that step.
    WriteFile("/tmp/plainfile", "not a volume");
    SetTargetVolume("/tmp/plainfile");
    EXPECT_EQ(VELABootBackupPatch(table_.data(), kBootFileCount, boot_test::TargetVolume()), -1);
    EXPECT_TRUE(LoggedExactly("fail to create velab@ckup."));
    testing_support::RemoveTree("/tmp/plainfile");
}

// The recover-patch backup onto the installed system's root partition (/dev/md0 on this model).
class MigrationBackup : public BootMediumTest {
  protected:
    // This is the recover directory as seen while the root partition is mounted at kTmpRootPath,
    // matching the path in the success log.
    static constexpr char kRecoverDir[] = "/tmpRoot/.vela/patch";

    // The test fails if any test left /tmpRoot mounted. The unmount still runs afterwards so later
    // tests start clean.
    void TearDown() override {
        EXPECT_FALSE(testing_support::IsMountPoint(kTmpRootPath));
        testing_support::UnmountAll(kTmpRootPath);
        BootMediumTest::TearDown();
    }

    // Assigning to root_ destroys any earlier device first, so each call leaves exactly one
    // /dev/md0 of the given size.
    void MakeRoot(off_t bytes) {
        root_ = std::make_unique<testing_support::ScopedBlockDevice>("/dev/md0", bytes, "ext2");
        ASSERT_TRUE(root_->ok());
    }

    // Runs `body` with the root partition mounted at "/tmpRoot".
    void WithRootMounted(const std::function<void()> &body) {
        // If the mount fails, the ASSERT returns from this helper only, so body and the unmount
        // are skipped.
        ASSERT_EQ(MountRootPartition("/dev/md0"), 0);
        body();
        EXPECT_EQ(UnmountPath(kTmpRootPath), 0);
    }

    std::unique_ptr<testing_support::ScopedBlockDevice> root_;
};

// Sorting lets two checksum files compare equal when they hold the same lines in any order.
std::vector<std::string> SortedLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(MigrationBackup, RecoverPatchWithItsChecksumFileVerifies) {
    MakeRoot(16 << 20);
    testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
    // zImage.old from an earlier run is absent from the expected listing at 258, so the migration
    // backup must clear the directory first.
    WithRootMounted([] {
        std::filesystem::create_directories(kRecoverDir);
        WriteFile(std::string(kRecoverDir) + "/zImage.old", "earlier run");
    });
    ASSERT_EQ(VELAMigrationBackup(), 0);
    EXPECT_TRUE(LoggedExactly(
        "successfully backup image for System Migration in path (/tmpRoot/.vela/patch)."));
    // The migration backup unmounts the root partition itself.
    EXPECT_FALSE(testing_support::IsMountPoint(kTmpRootPath));

    WithRootMounted([&] {
        // These are the update's files minus hda1.tgz and checksum.vela. The checksum file is
        // rewritten rather than copied, so it is checked separately at 266.
        const std::vector<std::string> copied = {"VERSION", "grub_cksum.vela", "rd.gz", "updater",
                                                 "zImage"};
        std::vector<std::string> expected = copied;
        expected.push_back("checksum.vela");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(kRecoverDir), expected);
        for (const std::string &name : copied) {
            EXPECT_EQ(ReadFile(std::string(kRecoverDir) + "/" + name), ReadFile(InUpdate(name)))
                << name;
        }
        std::vector<std::string> updateLines = SortedLines(ReadFile(InUpdate("checksum.vela")));
        // The recover checksum file must hold every line of the update's file except those naming
        // hda1.tgz.
        std::erase_if(updateLines,
                      [](const std::string &line) { return line.find("hda1.tgz") != line.npos; });
        EXPECT_EQ(SortedLines(ReadFile(std::string(kRecoverDir) + "/checksum.vela")), updateLines);
        // The recover directory verifies on its own against its new checksum file.
        EXPECT_EQ(VELABootVerifyPatch(kRecoverDir), 0);
    });
}

TEST_F(MigrationBackup, FailuresUnmountTheRootPartition) {
    struct Case {
        const char *label;
        off_t rootBytes;  // 0: no root partition device
        std::function<void(const std::string &update)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"NoRootPartition", 0, [](const std::string &) {},
         "fail to mount root partition at /tmpRoot"},
        {"RootPartitionFull", 2 << 20,
         [](const std::string &update) {
             // A 3 MiB kernel cannot fit on the 2 MiB root partition, so the copy fails.
             WriteFile(update + "/zImage", testing_support::GeneratedContent("big", 3 << 20));
         },
         "fail to back up image to /tmpRoot/.vela/patch"},
        {"ChecksumLineMissing", 16 << 20,
         [](const std::string &update) {
             // Every line containing "updater" is dropped, so the checksum lookup for that file
             // fails.
             std::istringstream in(ReadFile(update + "/checksum.vela"));
             std::string kept;
             for (std::string line; std::getline(in, line);) {
                 if (line.find("updater") == line.npos) {
                     kept += line + "\n";
                 }
             }
             WriteFile(update + "/checksum.vela", kept);
         },
         "failed to get checksum, file(updater), Error[1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::ClearSyslog();
        // Dropping the old device leaves no /dev/md0 for the NoRootPartition case.
        root_.reset();
        if (c.rootBytes > 0) {
            MakeRoot(c.rootBytes);
        }
        testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
        c.arrange(update_.path());
        EXPECT_EQ(VELAMigrationBackup(), -1);
        EXPECT_TRUE(LoggedExactly(c.message)) << c.message;
        // Too little room is only a warning: the copies were still tried.
        EXPECT_EQ(LoggedExactly("not enough space."), c.rootBytes == (2 << 20));
        // Every failure path leaves /tmpRoot unmounted.
        EXPECT_FALSE(testing_support::IsMountPoint(kTmpRootPath));
    }
}

TEST_F(MigrationBackup, UnreadableUpdateDirectory) {
    MakeRoot(16 << 20);
    testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
    // Mode 0 on the update directory makes listing it fail once the child has dropped the
    // file-access override.
    chmod(update_.path().c_str(), 0);
    const int status = testing_support::RunInChild([] {
        if (!DropFileAccessOverride()) {
            return 2;
        }
        return VELAMigrationBackup() == -1 ? 0 : 1;
    });
    // The mode is restored before the checks so the fixture can clean up even when a check fails.
    chmod(update_.path().c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(LoggedExactly("fail to get system patch file names"));
}

TEST_F(MigrationBackup, PlantedCollectingFileDoesNotRedirectTheLines) {
    MakeRoot(16 << 20);
    testing_support::WriteUpdateDir(update_.path(), testing_support::TypicalBootFiles());
    WriteFile("/tmp/victim", "precious\n");
    testing_support::RemoveTree(updater::kRecoverChecksumTmp);
    // The collecting file's path is a link to /tmp/victim. The backup must leave the victim
    // unchanged, and the recover directory must still verify, so the lines reached the right file.
    ASSERT_EQ(symlink("/tmp/victim", updater::kRecoverChecksumTmp), 0);
    ASSERT_EQ(VELAMigrationBackup(), 0);
    EXPECT_EQ(ReadFile("/tmp/victim"), "precious\n");
    WithRootMounted([] { EXPECT_EQ(VELABootVerifyPatch(kRecoverDir), 0); });
}

}  // namespace
