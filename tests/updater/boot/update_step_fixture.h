// Shared fixture of the BIOS and factory-partition tests: a fresh update directory as the working
// directory, the configuration files and kernel entries an update step reads (put back after each
// test), the /dev/velabios stand-in, and files on the real boot and factory partitions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "boot_test_util.h"
#include "support/appliance.h"
#include "support/hardware.h"
#include "support/storage.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_platform.h"

namespace boot_test {

inline constexpr char kSystemVersionFile[] = "/etc.defaults/VERSION";
inline constexpr char kSystemInfoConf[] = "/etc/velainfo.conf";
inline constexpr char kDefaultsInfoConf[] = "/etc.defaults/velainfo.conf";

class UpdateStepTest : public BootLockBalance {
  protected:
    void SetUp() override {
        BootLockBalance::SetUp();
        ASSERT_NE(getcwd(savedCwd_, sizeof(savedCwd_)), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        SetSystemInfo("yes");
        UseSerialLine(false);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(savedCwd_), 0);
        BootLockBalance::TearDown();
    }

  public:
    // The update directory (the working directory during the test).
    const testing_support::TempDir &dir() const { return dir_; }
    void WriteUpdateFile(const std::string &name, const std::string &content) {
        testing_support::WriteFile(dir_ / name, content);
    }

    // The running release's build number; null leaves the key out.
    void SetRunningBuild(const char *build) {
        std::string text = "majorversion=\"6\"\n";
        if (build != nullptr) {
            text += std::string("buildnumber=\"") + build + "\"\n";
        }
        testing_support::WriteFile(kSystemVersionFile, text);
    }
    void SetHwVersion(const std::string &text) {
        testing_support::WriteFile(vela::platform::kHwVersion, text);
    }
    // Null: the revision entry is missing.
    void SetHwRevision(const char *text) {
        if (text == nullptr) {
            unlink(vela::platform::kHwRevision);
        } else {
            testing_support::WriteFile(vela::platform::kHwRevision, text);
        }
    }
    // The user's RC power setting ("no" = off); null leaves the key out.
    void SetSystemInfo(const char *rcPower) {
        std::string text = "unique=\"vela_x86_64_vs920\"\n";
        if (rcPower != nullptr) {
            text += std::string("enableRCPower=\"") + rcPower + "\"\n";
        }
        testing_support::WriteFile(kSystemInfoConf, text);
    }
    void UseSerialLine(bool yes) {
        testing_support::WriteFile(kDefaultsInfoConf,
                                   std::string("unique=\"vela_x86_64_vs920\"\nsupportuart2=\"") +
                                       (yes ? "yes" : "no") + "\"\n");
    }

    testing_support::ScopedVelabios velabios_;

  private:
    testing_support::ScopedFileRestore version_{kSystemVersionFile};
    testing_support::ScopedFileRestore info_{kSystemInfoConf};
    testing_support::ScopedFileRestore defaults_{kDefaultsInfoConf};
    testing_support::ScopedFileRestore hwVersion_{vela::platform::kHwVersion};
    testing_support::ScopedFileRestore hwRevision_{vela::platform::kHwRevision};
    testing_support::TempDir dir_;
    char savedCwd_[PATH_MAX] = {};
};

// Opens `partition` ("boot" or "factory") for the life of the object, through the real lock.
class PartitionOpen {
  public:
    explicit PartitionOpen(updater::BootPartition partition)
        : hold_(partition == updater::BootPartition::kFactory
                    ? updater::BootPartitionHold::OpenFactory()
                    : updater::BootPartitionHold::OpenBoot()) {
        EXPECT_TRUE(hold_) << "cannot open the partition";
    }
    std::string Path(const std::string &name) const {
        return std::string(vela::platform::kBootMountPoint) + "/" + name;
    }

  private:
    updater::BootPartitionHold hold_;
};

// Content of `name` on the partition, nullopt when it is not there.
inline std::optional<std::string> PartitionFile(updater::BootPartition partition,
                                                const std::string &name) {
    PartitionOpen open(partition);
    if (!testing_support::PathExists(open.Path(name))) {
        return std::nullopt;
    }
    return testing_support::ReadFile(open.Path(name));
}

// Removes `name` (and anything under it) from the partition.
inline void RemovePartitionFile(updater::BootPartition partition, const std::string &name) {
    PartitionOpen open(partition);
    testing_support::RemoveTree(open.Path(name));
}

}  // namespace boot_test
