// The real updater when it cannot start a child process (fork fails, as when the process limit
// is reached), at any one of its starts or from one on: a start that fails is "could not start",
// and a step that the run must not go without ends the run instead of being skipped. So no run
// that reports 0 has gone without removing the obsolete tools, running the update's bootloader
// script, the boot files, the staged BIOS image or the placed root archive; and what the closing
// line says the rollback put back (the boot files, the staged BIOS image) is what the boot
// partition holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/hardware.h"
#include "support/storage.h"
#include "support/update_runner.h"
#include "updater/boot/boot_test_util.h"
#include "updater/checksum/checksum_file.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::WriteFile;

using namespace testing_support::program_paths;

namespace {

namespace fs = std::filesystem;

constexpr char kView[] = "/tmp/boot-view";
constexpr char kRunningVersion[] = "/etc.defaults/VERSION";
constexpr char kSystemInfo[] = "/etc/velainfo.conf";
// Where the update keeps its journal: a run whose rollback cannot complete keeps it for a repair,
// which the next run would make first.
constexpr char kJournalDir[] = "/var/lib/vela-updater";
constexpr char kStartLog[] = "/run/appliance/fail-starts";
constexpr char kNamedStarts[] = "/run/appliance/named-starts";
// Where the update's bootloader script leaves a word each time it runs.
constexpr char kBootloaderRan[] = "/run/appliance/bootloader-ran";
constexpr const char *kObsoleteTools[] = {"i211Tools.tgz", "i211-tools.txz",
                                          "realtek-r8168-pg-tools.txz"};
constexpr char kStagedBios[] = "bios.ROM";
constexpr char kNotWithdrawn[] = "the staged BIOS image could not be withdrawn";
constexpr char kRestored[] = "Put back: the boot files were restored";

// The Release and sanitizer builds fail every third start; the normal build every one.
#ifndef VELA_FAIL_STRIDE
#define VELA_FAIL_STRIDE 1
#endif
constexpr size_t kStride = VELA_FAIL_STRIDE;

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

// What one run showed: its exit status (-1 when it did not exit) and its closing line on the
// terminal.
struct TerminalRun {
    int exitStatus = -1;
    std::string closing;
};

// Runs the update's updater with `options` on a new pseudo-terminal from "/", with the sleep shim
// and `shim` (when given) preloaded and `environment` added, until the terminal's other side is
// closed.
TerminalRun RunOnTerminal(const std::string &shim, const std::vector<std::string> &environment,
                          const std::vector<std::string> &options = {}) {
    std::vector<std::string> argv = {std::string(kUpdateDir) + "/updater"};
    argv.insert(argv.end(), options.begin(), options.end());
    testing_support::UpdaterRunOptions settings;
    settings.recordProgress = false;
    settings.terminal = true;
    settings.preload = shim;
    settings.environment = environment;
    settings.untilOutputEnds = true;
    const testing_support::UpdaterRunResult ran =
        testing_support::RunUpdaterProgram(argv, settings);
    TerminalRun run;
    run.exitStatus = ran.exitStatus;
    std::string shown = ran.output;
    std::erase(shown, '\r');
    while (!shown.empty() && shown.back() == '\n') {
        shown.pop_back();
    }
    run.closing = shown.substr(shown.rfind('\n') + 1);
    return run;
}

// The files of the boot partition (lost+found left out) with their bytes, after `look` had a look
// at the partition mounted read-only.
std::map<std::string, std::string> BootPartition(
    const std::function<void(const std::string &)> &look = {}) {
    std::map<std::string, std::string> files;
    fs::create_directories(kView);
    if (RunShell(std::string("mount -o ro /dev/velaboot2 ") + kView) != 0) {
        ADD_FAILURE() << "cannot mount the boot partition";
        return files;
    }
    for (const auto &entry : fs::directory_iterator(kView)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename()] = ReadFile(entry.path());
        }
    }
    if (look) {
        look(kView);
    }
    testing_support::UnmountAll(kView);
    return files;
}

class StartFailure : public testing_support::ProgramSuite {
  protected:
    // A running release old enough for the update's BIOS image and factory loader, updated from
    // the installer environment (the only way past the upgrade-path rule at such a build), with
    // RC power off; the obsolete tools on its boot partition; an update that carries a bootloader
    // script.
    void SetUp() override {
        ASSERT_TRUE(volume_->mounted());
        ASSERT_TRUE(systemPartition_.ok());
        ASSERT_EQ(RunShell(std::string("sed -i 's/^buildnumber=.*/buildnumber=\"3000\"/' ") +
                           kRunningVersion),
                  0);
        WriteFile(kSystemInfo, ReadFile(kSystemInfo) + "enableRCPower=\"no\"\n");
        unlink("/initrd");
        startCount_ = boot_test::InstallCount();
    }
    void TearDown() override {
        testing_support::UnmountAll("/tmpRoot");
        testing_support::UnmountAll("/tmp/bootmnt");
        EXPECT_EQ(boot_test::InstallCount(), startCount_) << "installation count not back";
        const int sem = boot_test::BootSemValue();
        EXPECT_TRUE(sem == -1 || sem == 1) << "boot semaphore left at " << sem;
        testing_support::RemoveTree(kUpdateDir);
        testing_support::RemoveTree(kJournalDir);
        ClearVolume();
        ClearFactoryPartition();
        unlink(kStartLog);
        unlink(kNamedStarts);
        unlink(kBootloaderRan);
        unlink("/var/.updater_enable_rcpower");
    }

    // Everything a run changes, as before the update.
    void Prepare() {
        testing_support::RemoveTree(kJournalDir);
        ClearVolume();
        ClearFactoryPartition();
        unlink(kBootloaderRan);
        unlink("/var/.updater_enable_rcpower");
        unlink("/tmp/update.progress");
        SeedBootPartition();
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        WriteFile(std::string(kUpdateDir) + "/uboot_do_upd.sh",
                  std::string("#!/bin/sh\necho ran >> ") + kBootloaderRan + "\n");
    }

    // The boot partition as the running release left it, with the obsolete tools beside its files.
    void SeedBootPartition() {
        fs::create_directories(kView);
        ASSERT_EQ(RunShell(std::string("mount /dev/velaboot2 ") + kView), 0);
        const std::string old = kOldRelease;
        const std::string view = kView;
        EXPECT_EQ(RunShell("rm -rf " + view + "/* && cp " + old + "/zImage " + old + "/rd.gz " +
                           old + "/grub_cksum.vela " + view + "/ && cp " + old + "/vender " + view +
                           "/vendor && " + Q(kVelacksum) + " write " + view + " >/dev/null"),
                  0);
        for (const char *tool : kObsoleteTools) {
            WriteFile(view + "/" + tool, "an obsolete tool package\n");
        }
        testing_support::UnmountAll(kView);
        before_ = BootPartition();
    }

    static void ClearVolume() {
        for (const auto &entry : fs::directory_iterator(kVolume)) {
            fs::remove_all(entry.path());
        }
    }

    static void ClearFactoryPartition() {
        fs::create_directories(kView);
        if (RunShell(std::string("mount /dev/velaboot1 ") + kView) != 0) {
            ADD_FAILURE() << "cannot mount the factory partition";
            return;
        }
        for (const char *name : {"EFI", "GRUB_VER", "checksum.vela"}) {
            testing_support::RemoveTree(std::string(kView) + "/" + name);
        }
        testing_support::UnmountAll(kView);
    }

    // The update's child-process starts, each named by what its child started, from a run in
    // which every start succeeds. That run must succeed.
    std::vector<std::string> NameStarts() {
        Prepare();
        testing_support::ScopedVelabios hardware;
        unlink(kNamedStarts);
        const TerminalRun run = RunOnTerminal(getenv("APPLIANCE_START_KILL_SHIM"),
                                              {std::string("APPLIANCE_START_LOG=") + kNamedStarts});
        EXPECT_EQ(run.exitStatus, 0) << run.closing;
        std::map<long, std::string> named;
        std::istringstream log(ReadFile(kNamedStarts));
        long count = 0;
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            long number = 0;
            std::string kind;
            fields >> number >> kind;
            std::string rest;
            std::getline(fields, rest);
            count = std::max(count, number);
            if (kind == "exec" && named.count(number) == 0) {
                named[number] = rest;
            }
        }
        std::vector<std::string> starts;
        for (long number = 1; number <= count; ++number) {
            starts.push_back(named.count(number) != 0 ? named[number] : " (no program)");
        }
        return starts;
    }

    // A run whose start `failAt` fails (and every later one with `onward`), checked against what
    // it left.
    void RunFailing(long failAt, bool onward, const std::string &started) {
        SCOPED_TRACE("start " + std::to_string(failAt) + (onward ? " and on" : "") + ":" + started);
        Prepare();
        testing_support::ScopedVelabios hardware;
        const TerminalRun run =
            RunOnTerminal(getenv("APPLIANCE_START_FAIL_SHIM"),
                          {"APPLIANCE_FAIL_START=" + std::to_string(failAt),
                           std::string("APPLIANCE_FAIL_ONWARD=") + (onward ? "1" : "0"),
                           std::string("APPLIANCE_FAIL_LOG=") + kStartLog});
        ASSERT_NE(ReadFile(kStartLog).find(std::to_string(failAt) + " failed\n"), std::string::npos)
            << "the start did not fail";
        bool verified = false;
        const auto files = BootPartition(
            [&](const std::string &view) { verified = VELAChecksumFileVerify(view.c_str()) == 0; });
        const bool biosStaged = files.count(kStagedBios) != 0;
        if (run.exitStatus == 0) {
            // Nothing the run must not go without was skipped.
            for (const char *tool : kObsoleteTools) {
                EXPECT_EQ(files.count(tool), 0u) << tool << " left on the boot partition";
            }
            EXPECT_TRUE(PathExists(kBootloaderRan)) << "the bootloader script did not run";
            EXPECT_EQ(files.count("zImage") != 0 ? files.at("zImage") : "",
                      ReadFile(std::string(kUpdateDir) + "/zImage"));
            EXPECT_TRUE(verified) << "the boot partition does not verify";
            EXPECT_TRUE(biosStaged) << "no BIOS image staged";
            EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
            EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
            return;
        }
        ASSERT_NE(run.exitStatus, -1);
        // What the closing line says the rollback put back is what the partition holds.
        EXPECT_EQ(run.closing.find(kNotWithdrawn) != std::string::npos, biosStaged) << run.closing;
        if (run.closing.find(kRestored) != std::string::npos) {
            auto restored = files;
            auto old = before_;
            for (auto *set : {&restored, &old}) {
                set->erase("vender");  // the install's copy, which the restore does not act on
                set->erase(kStagedBios);
                for (const char *tool : kObsoleteTools) {
                    set->erase(tool);
                }
            }
            EXPECT_TRUE(restored == old) << run.closing;
        }
    }

    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 64 * 1024);
    testing_support::ScopedBlockDevice systemPartition_{"/dev/md0", 64 << 20, "ext2"};
    testing_support::ScopedFileRestore running_{kRunningVersion};
    testing_support::ScopedFileRestore info_{kSystemInfo};
    std::map<std::string, std::string> before_;
    long startCount_ = 0;
};

// Each start fails alone: a step that cannot be started is never passed over as if it had run.
TEST_F(StartFailure, AStartThatFailsEndsTheRunOrWasNotNeeded) {
    const std::vector<std::string> starts = NameStarts();
    ASSERT_GT(starts.size(), 10u);
    for (size_t index = 0; index < starts.size(); index += kStride) {
        RunFailing(static_cast<long>(index) + 1, false, starts[index]);
    }
}

// Every start from one on fails: the failure and the rollback it leads to report what they left.
TEST_F(StartFailure, StartsThatFailFromOneOnAreReportedAsTheyLeftTheBootPartition) {
    const std::vector<std::string> starts = NameStarts();
    ASSERT_GT(starts.size(), 10u);
    for (size_t index = 0; index < starts.size(); index += kStride) {
        RunFailing(static_cast<long>(index) + 1, true, starts[index]);
    }
}

// A failed placement after the BIOS image was staged: the rollback withdraws the image, and the
// closing line says so whatever became of the RC power setting and its marker (which the
// recovery's own result also speaks of).
TEST_F(StartFailure, RollbackSaysWhetherItLeftTheStagedBiosImage) {
    const std::string info = ReadFile(kSystemInfo);
    struct Case {
        const char *name;
        const char *rcPower;  // null: not set
    } const cases[] = {
        {"setting not readable", nullptr},
        {"RC power on: no marker", "yes"},
        {"RC power off: switched on, marker left", "no"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = info.substr(0, info.find("enableRCPower="));
        if (c.rcPower != nullptr) {
            text += std::string("enableRCPower=\"") + c.rcPower + "\"\n";
        }
        WriteFile(kSystemInfo, text);
        Prepare();
        WriteFile(std::string(kUpdateDir) + "/hda1.tgz", "not an xz stream");
        ASSERT_EQ(RunShell(Q(kVelacksum) + " write " + kUpdateDir +
                           " >/dev/null && sed -n 's/^\\([0-9]* [0-9]*\\) vender /\\1 vendor /p' " +
                           kUpdateDir + "/checksum.vela >> " + kUpdateDir + "/checksum.vela"),
                  0);
        testing_support::ScopedVelabios hardware;
        const TerminalRun run = RunOnTerminal("", {}, {"-x"});
        EXPECT_EQ(run.exitStatus, 26);
        EXPECT_EQ(BootPartition().count(kStagedBios), 0u);
        EXPECT_NE(run.closing.find(kRestored), std::string::npos) << run.closing;
        EXPECT_EQ(run.closing.find(kNotWithdrawn), std::string::npos) << run.closing;
    }
}

}  // namespace
