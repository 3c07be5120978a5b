// The rehearsals' appliance: update directories, the seeded boot partition, a restart.
#include "support/rehearsal_appliance.h"

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/appliance.h"
#include "support/storage.h"
#include "support/whole_release.h"
#include "updater/mounts/boot_lock.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/run_lock.h"
#include "vlib_proc.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Mount directory WithPartition uses for the boot and factory partitions.
constexpr char kView[] = "/tmp/rehearsal-seed";
constexpr char kVelacksum[] = VELA_BINARY_DIR "/tools/velacksum";
// Files the updater makes in /tmp and /run for itself, which runs leave behind. A restarted
// appliance has none of them.
const char *const kUpdaterTempFiles[] = {"/tmp/checksum.vela.tmp",
                                         "/tmp/checksum.vela.recover",
                                         "/tmp/checksum.vela.boot1",
                                         "/tmp/cksum.tmp",
                                         kProgressFile,
                                         "/tmp/update.message",
                                         "/tmp/update.step",
                                         updater::kRunLockFile};

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

// strtol yields 0 for text that does not start with a number.
long InstallCount() {
    return strtol(ReadFile(vela::platform::kInstallFlag).c_str(), nullptr, 10);
}

// Calls `body` with `device` mounted at the seed directory.
template <typename Body>
void WithPartition(const char *device, Body body) {
    // When the mount fails, body is not run.
    fs::create_directories(kView);
    if (RunShell(std::string("mount ") + device + " " + kView) != 0) {
        ADD_FAILURE() << "cannot mount " << device;
        return;
    }
    body();
    // UnmountAll removes every mount stacked on the directory, including any that body added.
    UnmountAll(kView);
}

}  // namespace

std::vector<std::string> UpdaterChangePaths(const std::string &volume) {
    // Order: boot mount directory, temporary root, journal directory, then the given volume.
    return {vela::platform::kBootMountPoint, updater::kTmpRootPath, kJournalDir, volume};
}

RehearsalUpdates MakeRehearsalUpdates(const std::string &workDir) {
    // The three paths are fixed before anything is built, so they are returned even when a tool
    // fails. Every step uses EXPECT, so later steps still run after a failure.
    RehearsalUpdates updates{workDir + "/old-release", workDir + "/good-update",
                             workDir + "/failing-update"};
    fs::create_directories(workDir);
    const std::string velacksum = kVelacksum;
    const std::string make = Q(std::string(VELA_SOURCE_DIR) + "/tools/make-update-dir") +
                             " --checksum-tool " + Q(velacksum);
    EXPECT_EQ(
        RunShell(make + " --build 25556 --no-archive " + Q(updates.oldRelease) + " >/dev/null"), 0);
    EXPECT_EQ(RunShell(make + " --updater " + Q(std::string(VELA_BINARY_DIR) + "/updater") +
                       " --root-mb 1 --extras " + Q(updates.good) + " >/dev/null"),
              0);
    // The failing update starts as an exact copy of the good one, and only its root archive is
    // then replaced with plain text.
    EXPECT_EQ(RunShell("cp -a " + Q(updates.good) + " " + Q(updates.failing)), 0);
    WriteFile(updates.failing + "/hda1.tgz", "not an xz stream");
    // velacksum write recomputes the checksum file over the changed directory. The sed then
    // appends a copy of each line naming "vender", with "vendor" in its place and its two numeric
    // fields kept.
    EXPECT_EQ(RunShell(Q(velacksum) + " write " + Q(updates.failing) +
                       " >/dev/null && sed -n 's/^\\([0-9]* [0-9]*\\) vender /\\1 vendor /p' " +
                       Q(updates.failing + "/checksum.vela") + " >> " +
                       Q(updates.failing + "/checksum.vela")),
              0);
    return updates;
}

void PlaceUpdate(const std::string &update) {
    // Removed first because cp -a into an existing directory would copy the update into a
    // subdirectory of it instead of over it.
    RemoveTree(kRehearsalUpdateDir);
    EXPECT_EQ(RunShell("cp -a " + Q(update) + " " + kRehearsalUpdateDir), 0);
}

void SeedBootPartition(const std::string &oldRelease) {
    WithPartition("/dev/velaboot2", [&] {
        // The partition is emptied first, so files of an earlier run do not stay beside the old
        // release's.
        EmptyDirectory(kView);
        const std::string old = Q(oldRelease);
        // The old release's "vender" file is placed as "vendor". velacksum then writes the
        // checksum file over what the view now holds.
        EXPECT_EQ(RunShell("cp " + old + "/zImage " + old + "/rd.gz " + old + "/grub_cksum.vela " +
                           kView + "/ && cp " + old + "/vender " + kView + "/vendor"),
                  0);
        EXPECT_EQ(RunShell(std::string(kVelacksum) + " write " + kView + " >/dev/null"), 0);
    });
}

void ClearFactoryPartition() {
    WithPartition("/dev/velaboot1", [] { EmptyDirectory(kView); });
}

void EmptyDirectory(const std::string &dir) {
    std::error_code error;
    // With the error_code overload, a missing or unreadable directory yields no entries instead of
    // throwing. lost+found is kept.
    for (const auto &entry : fs::directory_iterator(dir, error)) {
        if (entry.path().filename() != "lost+found") {
            RemoveTree(entry.path());
        }
    }
}

void RestartAppliance(long installCount) {
    // The temporary root is unmounted before the boot mount directory, which is then removed once
    // empty.
    UnmountAll(updater::kTmpRootPath);
    UnmountAll(vela::platform::kBootMountPoint);
    rmdir(vela::platform::kBootMountPoint);
    for (const char *file : kUpdaterTempFiles) {
        unlink(file);
    }
    // Writing 0 ends the loop after one pass whenever installCount is not negative. It repeats, at
    // most 1000 times, only while a read still finds a higher count.
    for (int i = 0; i < 1000 && InstallCount() > installCount; ++i) {
        WriteFile(vela::platform::kInstallFlag, "0");
    }
    // Flags 0 open only an existing boot semaphore, never create one. When it exists, its first
    // value is set back to 1.
    const int semaphore = semget(kVelaBootSemKey, 1, 0);
    if (semaphore >= 0) {
        semctl(semaphore, 0, SETVAL, 1);
    }
}

}  // namespace testing_support
