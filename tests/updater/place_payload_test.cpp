// The new root archive placed on the target volume: decompressed or moved by free space, its
// checksum line verifiable, the extras beside it; a killed decompression leaves nothing behind;
// paths with shell characters name files and run nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "updater/checksum/checksum_file.h"
#include "updater/payload.h"
#include "updater/program_stand_in.h"
#include "updater/run/run.h"
#include "updater/run/run_state.h"
#include "updater/status/status_report.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The tmpfs mount point the fixture uses as the target volume.
constexpr char kVolume[] = "/volume1";
// Free space of the volume: the head room and 2048 KiB for the extract sizes.
constexpr unsigned long kVolumeKib = 10240 + 2048;

// Each test gets a fresh tmpfs volume of kVolumeKib, an empty update directory and default sizes
// summing to 2048 KiB (2000+20+20+8). SetUp removes the progress file so its reads show only this
// test's writes.
class PlacePayloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::ClearSyslog();
        unlink(updater::kProgressFile);
        SetUpdateDir(updateDir_.path());
        SetTarget(kVolume);
        settings_.forceDecompress = 0;
        SetSizes(2000, 20, 20, 8);
    }
    void TearDown() override { unlink(updater::kProgressFile); }

    void SetUpdateDir(const std::string &dir) { updateDirPath_ = dir; }
    void SetTarget(const std::string &dir) {
        updater::CopyText(settings_.szTargetVolume, dir.c_str());
    }
    void SetSizes(int64_t extract, int64_t package, int64_t indexdb, int64_t hdpack) {
        patch_.extractSize = extract;
        patch_.packageExtractSize = package;
        patch_.indexdbExtractSize = indexdb;
        patch_.velahdpackImgExtractSize = hdpack;
    }

    // An update run with the fixture's settings, update directory and patch record, as the
    // driver has it when the payload is placed.
    std::unique_ptr<updater::Run> MakeRun() const {
        auto run = std::make_unique<updater::Run>(settings_);
        run->updateDir = updateDirPath_;
        run->patch = patch_;
        return run;
    }
    // Both build a fresh Run on each call, so fixture changes made between calls, such as
    // forceDecompress, the target or the sizes, reach the next call.
    int PlacePayload() const { return ::PlacePayload(*MakeRun()); }
    void RemovePlacedPayload() const { ::RemovePlacedPayload(*MakeRun()); }

    // "hda1.tgz" in `dir`: an xz-compressed tar of a small tree; returns the tar's bytes.
    static std::string MakeArchive(const std::string &dir) {
        TempDir tree;
        std::filesystem::create_directories(tree / "etc");
        WriteFile(tree / "etc/VERSION", "buildnumber=\"25600\"\n");
        WriteFile(tree / "etc/big", std::string(300 * 1024, 'v'));
        // The tar is written beside the tree, not inside it, so it does not archive itself.
        const std::string tar = tree.path() + ".tar";
        // Every path is shell-quoted because the command runs through a shell and the
        // shell-characters test passes paths holding ';', '$(' and quotes. The output keeps the
        // name hda1.tgz although it is xz-compressed.
        EXPECT_EQ(RunShell("tar -C " + vela::ShellQuote(tree.path()) + " -cf " +
                           vela::ShellQuote(tar) + " . && xz -c " + vela::ShellQuote(tar) + " > " +
                           vela::ShellQuote(dir + "/hda1.tgz")),
                  0);
        // Returns the uncompressed tar so tests can compare it byte for byte with the decompressed
        // VelaUpgrade.tar; the temporary tar is deleted.
        std::string bytes = ReadFile(tar);
        unlink(tar.c_str());
        return bytes;
    }

    // Declared first, so the volume is mounted before the other members exist and unmounted after
    // they are destroyed; tests assert mounted() because the mount can fail.
    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, kVolumeKib);
    TempDir updateDir_;
    updater::Settings settings_;
    std::string updateDirPath_;
    PatchVersionInfo patch_{};
};

// Required space is the 10240 KiB head room plus 2000+20+20+8 = 2048, giving 12288 KiB, equal to
// the volume's 12288 free, so the archive is decompressed. The source stays in the update
// directory, checksum.vela gets exactly one line for VelaUpgrade.tar, and progress ends at the
// full 70.
TEST_F(PlacePayloadTest, ExactlyEnoughRoomDecompressesAndTheLineVerifies) {
    ASSERT_TRUE(volume_->mounted());
    const std::string tar = MakeArchive(updateDir_.path());
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/VelaUpgrade.tar"), tar);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
    EXPECT_TRUE(PathExists(updateDir_ / "hda1.tgz"));
    EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
    const std::string checksum = ReadFile(std::string(kVolume) + "/checksum.vela");
    EXPECT_EQ(std::count(checksum.begin(), checksum.end(), '\n'), 1);
    EXPECT_NE(checksum.find(" VelaUpgrade.tar "), std::string::npos);
    EXPECT_EQ(ReadFile(updater::kProgressFile), "C:70:      ");
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Decompress hda1.tgz to VelaUpgrade.tar"));
}

// Raising the image size to 9 makes the requirement 12289 KiB, one over the 12288 free, so the
// compressed archive is moved instead: it leaves the update directory, and the checksum file still
// verifies.
TEST_F(PlacePayloadTest, OneKibTooLittleMovesTheArchive) {
    ASSERT_TRUE(volume_->mounted());
    MakeArchive(updateDir_.path());
    const std::string archive = ReadFile(updateDir_ / "hda1.tgz");
    SetSizes(2000, 20, 20, 9);
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/VelaUpgrade.tar.gz"), archive);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_FALSE(PathExists(updateDir_ / "hda1.tgz"));
    EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Require 12289 KB > free space 12288 KB"));
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Move hda1.tgz to VelaUpgrade.tar.gz"));
}

// Forced decompression runs even with every size 0. Without force, zero sizes are logged as bad
// parameters, and the archive, left in the update directory by decompression, is moved.
TEST_F(PlacePayloadTest, ForcedDecompressionIgnoresFreeSpaceAndZeroSizesMove) {
    ASSERT_TRUE(volume_->mounted());
    const std::string tar = MakeArchive(updateDir_.path());
    SetSizes(0, 0, 0, 0);
    settings_.forceDecompress = 1;
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/VelaUpgrade.tar"), tar);
    RemovePlacedPayload();
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));

    settings_.forceDecompress = 0;
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar.gz"));
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Bad parameters 0"));
}

TEST_F(PlacePayloadTest, ExtrasMovedWithoutArchiveAndRemovedAgain) {
    ASSERT_TRUE(volume_->mounted());
    std::filesystem::create_directories(updateDir_ / "packages/a");
    WriteFile(updateDir_ / "packages/a/pkg", "package");
    WriteFile(updateDir_ / "indexdb.txz", "index");
    WriteFile(updateDir_ / "velahdpack_img.txz", "image");
    WriteFile(updateDir_ / "sas_fw_upgrade_tool", "#!/bin/sh\n");
    chmod((updateDir_ / "sas_fw_upgrade_tool").c_str(), 0755);
    std::filesystem::create_directories(std::string(kVolume) + "/sas_fw_upgrade_tool/old");

    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/checksum.vela"));
    EXPECT_EQ(ReadFile(updater::kProgressFile), "C:70:      ");
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/VelaUpgradePackages/a/pkg"), "package");
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/VelaUpgradeIndexdb.txz"), "index");
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/VelaUpgradeVelahdpackImg.txz"), "image");
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/sas_fw_upgrade_tool"), "#!/bin/sh\n");

    RemovePlacedPayload();
    for (const char *name : {"VelaUpgradePackages", "VelaUpgradeIndexdb.txz",
                             "VelaUpgradeVelahdpackImg.txz", "sas_fw_upgrade_tool"}) {
        EXPECT_FALSE(PathExists(std::string(kVolume) + "/" + name)) << name;
    }
}

// Mode 0644 keeps the tool out of the placement: the volume's old copy stays and the source is not
// moved.
TEST_F(PlacePayloadTest, NonExecutableSasToolIsLeftAlone) {
    ASSERT_TRUE(volume_->mounted());
    WriteFile(updateDir_ / "sas_fw_upgrade_tool", "data");
    chmod((updateDir_ / "sas_fw_upgrade_tool").c_str(), 0644);
    WriteFile(std::string(kVolume) + "/sas_fw_upgrade_tool", "old");
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_EQ(ReadFile(std::string(kVolume) + "/sas_fw_upgrade_tool"), "old");
    EXPECT_TRUE(PathExists(updateDir_ / "sas_fw_upgrade_tool"));
}

// The target lies under /tmp rather than on the fixture volume. Both the forced-decompress branch
// and the zero-size move branch run with these paths, and the marker files the embedded commands
// would create must not appear.
TEST_F(PlacePayloadTest, PathsWithShellCharactersNameFilesAndRunNothing) {
    const std::string target = "/tmp/v 1;touch /tmp/pwned";
    const std::string update = "/tmp/u $(touch /tmp/pwned2)'x";
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(update);
    SetTarget(target);
    SetUpdateDir(update);
    const std::string tar = MakeArchive(update);
    settings_.forceDecompress = 1;
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_EQ(ReadFile(target + "/VelaUpgrade.tar"), tar);
    EXPECT_EQ(VELAChecksumFileVerify(target.c_str()), 0);

    settings_.forceDecompress = 0;
    SetSizes(0, 0, 0, 0);
    ASSERT_EQ(PlacePayload(), 0);
    EXPECT_TRUE(PathExists(target + "/VelaUpgrade.tar.gz"));
    EXPECT_FALSE(PathExists("/tmp/pwned"));
    EXPECT_FALSE(PathExists("/tmp/pwned2"));
    // create_directories made "/tmp/v 1;touch " with tmp/pwned inside it, so removing that top
    // directory removes the whole target.
    testing_support::RemoveTree("/tmp/v 1;touch ");
    testing_support::RemoveTree(update);
}

// The parent's children, read from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only numeric entries are processes; others such as self are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile("/proc/" + name + "/stat");
        // The command name in parentheses may itself contain spaces or ')', so parsing starts
        // after the last ')', where the state and then the parent pid follow.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

// A decompressor that writes a little and then hangs, installed over /usr/bin/xz; asked for its
// version, it answers as the machine's xz does.
class HangingXz : public updater_test::ProgramStandIn {
  public:
    // A --robot first argument is passed to the real xz saved by ProgramStandIn. Anything else
    // writes 4096 zero bytes, so the destination file appears, then execs sleep, so the process
    // neither finishes nor exits.
    HangingXz()
        : ProgramStandIn("/usr/bin/xz",
                         "#!/bin/sh\n"
                         "case \"$1\" in --robot) exec /usr/bin/xz.before-test \"$@\" ;; esac\n"
                         "head -c 4096 /dev/zero\nexec sleep 60\n") {}
};

TEST_F(PlacePayloadTest, DecompressionKilledBySignalFailsAndRemovesThePartialArchive) {
    ASSERT_TRUE(volume_->mounted());
    HangingXz xz;
    WriteFile(updateDir_ / "hda1.tgz", "not really compressed");
    SetSizes(0, 0, 0, 0);
    settings_.forceDecompress = 1;
    const std::string destination = std::string(kVolume) + "/VelaUpgrade.tar";

    // The placement runs in a forked child so this process can watch and kill its decompressor.
    // _exit ends the child without returning into gtest or running atexit handlers, so the
    // fixture's members are not torn down there.
    const pid_t placer = fork();
    if (placer == 0) {
        _exit(PlacePayload() == 0 ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!PathExists(destination) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(PathExists(destination));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadFile(updater::kProgressFile), "C:0:      ");  // extract size 0
    const std::vector<pid_t> decompressors = ChildrenOf(placer);
    // Exactly one child is required, so the SIGKILL below reaches the process the placer started
    // and nothing else.
    ASSERT_EQ(decompressors.size(), 1u);
    const auto killed = std::chrono::steady_clock::now();
    kill(decompressors[0], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(placer, &status, 0), placer);
    const auto noticed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // The placer must exit with 1 within 900 ms of the kill, remove the partial tar and write no
    // checksum file.
    EXPECT_LT(noticed - killed, std::chrono::milliseconds(900))
        << "the end was not noticed at once";
    EXPECT_FALSE(PathExists(destination));
    EXPECT_FALSE(PathExists(std::string(kVolume) + "/checksum.vela"));
    checks_test::SyncSyslog();
    EXPECT_FALSE(checks_test::SyslogWith("ended by signal 9").empty());
    // The shell and the hanging decompressor were stopped with it.
    EXPECT_TRUE(ChildrenOf(decompressors[0]).empty());
    EXPECT_EQ(RunShell("pgrep -x sleep >/dev/null"), 1);
}

// Progress is a 70-point share of the expected size in KiB. 50000 KiB of 100000 gives 35 and all
// of it gives 70; 1023 bytes is under 1 KiB and gives 0; an expected size of 0 gives 0 instead of
// dividing by it.
TEST(DecompressionProgress, WeightedShareOfTheExpectedSize) {
    EXPECT_EQ(updater::DecompressionProgress(50000LL * 1024, 100000), 35);
    EXPECT_EQ(updater::DecompressionProgress(100000LL * 1024, 100000), 70);
    EXPECT_EQ(updater::DecompressionProgress(1023, 100000), 0);
    EXPECT_EQ(updater::DecompressionProgress(5000, 0), 0);
}

}  // namespace
