// Shared pieces of the boot image tests: an update directory entered as the working directory,
// a target volume, the real boot partition of the sandbox with its contents wiped before each
// test, and the checks that every test leaves the boot lock free and the installation reference
// count where it found it.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "boot_test_util.h"
#include "support/appliance.h"
#include "support/storage.h"
#include "support/update_dir.h"
#include "updater/boot/boot_patch.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/updater_settings.h"
#include "updater/mounts/boot_lock.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/versions/version_records.h"

namespace boot_test {

using updater::kTmpRootPath;

// What the boot-image operations take from a run, as the driver passes it: the tests' settings
// and update directory.
inline updater::Settings &TestSettings() {
    static updater::Settings settings;
    return settings;
}
inline std::string &TestUpdateDir() {
    static std::string dir;
    return dir;
}
inline void SetUpdateDir(const char *dir) {
    TestUpdateDir() = dir;
}
inline void SetTargetVolume(const char *volume) {
    updater::CopyText(TestSettings().szTargetVolume, volume);
}
inline void SetEmmcBoot(int emmcBoot) {
    TestSettings().emmcBoot = emmcBoot;
}
inline const char *TargetVolume() {
    return TestSettings().szTargetVolume;
}

// VELABootInstallPatch as a run calls it: the tests' settings, and the version records of the
// tests' update directory, read afresh for each call.
inline int InstallPatch(BOOT_PATCH_FILE *table, int count, int smallUpdate) {
    updater::VersionRecords versions(TestUpdateDir());
    return VELABootInstallPatch(table, count, smallUpdate, TestSettings().emmcBoot, versions);
}

using testing_support::ReadFile;
using testing_support::WriteFile;

// The entries of a directory, "lost+found" left out, sorted.
inline std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename();
        if (name != "lost+found") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a message "updater:<line> <text>" was logged.
inline bool LoggedExactly(const std::string &text) {
    SyncSyslog();
    for (const std::string &line : SyslogWith(text)) {
        const size_t space = line.find(' ');
        if (line.rfind("updater:", 0) == 0 && space != std::string::npos &&
            line.substr(space + 1) == text) {
            return true;
        }
    }
    return false;
}

// Takes away the power to read, write and search regardless of file modes, from this process
// and every program it starts; for a child that must meet an unreadable directory as root.
inline bool DropFileAccessOverride() {
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            return false;
        }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const unsigned bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// A program replaced by a shell script for the life of the object.
class ScopedProgram {
  public:
    ScopedProgram(std::string path, const std::string &script)
        : path_(std::move(path)), saved_(path_ + ".saved-by-test") {
        if (rename(path_.c_str(), saved_.c_str()) != 0) {
            ADD_FAILURE() << "cannot move " << path_ << " aside";
            return;
        }
        WriteFile(path_, "#!/bin/sh\n" + script + "\n");
        chmod(path_.c_str(), 0755);
    }
    ~ScopedProgram() { rename(saved_.c_str(), path_.c_str()); }
    ScopedProgram(const ScopedProgram &) = delete;
    ScopedProgram &operator=(const ScopedProgram &) = delete;

  private:
    std::string path_;
    std::string saved_;
};

class BootMediumTest : public BootLockBalance {
  protected:
    void SetUp() override {
        BootLockBalance::SetUp();
        WipeMedium();
        testing_support::ClearSyslog();
        ASSERT_EQ(chdir(update_.path().c_str()), 0);
        SetUpdateDir(update_.path().c_str());
        SetTargetVolume(volume_.path().c_str());
        SetEmmcBoot(0);
    }

    void TearDown() override {
        medium_.Close();
        ASSERT_EQ(chdir("/"), 0);
        EXPECT_FALSE(testing_support::IsMountPoint(vela::platform::kBootMountPoint));
        SetTargetVolume("/volume1");
        SetEmmcBoot(0);
        BootLockBalance::TearDown();
    }

    // The boot partition opened at "/tmp/bootmnt" until CloseMedium() or the end of the test.
    void OpenMedium() {
        medium_ = updater::BootPartitionHold::OpenBoot();
        ASSERT_TRUE(medium_);
    }
    void CloseMedium() { medium_.Close(); }

    static std::string OnMedium(const std::string &name) {
        return std::string(vela::platform::kBootMountPoint) + "/" + name;
    }
    std::string Backup(const std::string &name) const {
        return volume_.path() + "/" + updater::kBootBackupDirName + "/" + name;
    }
    std::string InUpdate(const std::string &name) const { return update_ / name; }

    // Writes files with generated contents onto the opened medium.
    static void PutOnMedium(const std::vector<std::string> &names, const std::string &seed) {
        for (const std::string &name : names) {
            WriteFile(OnMedium(name), testing_support::GeneratedContent(seed + "/" + name, 4096));
        }
    }

    static void WipeMedium() {
        updater::BootPartitionHold medium = updater::BootPartitionHold::OpenBoot();
        ASSERT_TRUE(medium);
        for (const std::string &name : Entries(vela::platform::kBootMountPoint)) {
            testing_support::RemoveTree(OnMedium(name));
        }
    }

    testing_support::TempDir update_;
    testing_support::TempDir volume_;
    updater::BootPartitionHold medium_;
};

// A working copy of the boot-file set.
inline BootFileTable WorkingTable() {
    return kBootFileSet;
}

}  // namespace boot_test
