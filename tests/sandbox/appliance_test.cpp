// The sandbox itself: product kernel entries, boot devices, configuration, syslog and sleep shim.
#include "support/appliance.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Each entry is compared with its trailing newline; vela_hw_revision must read as an empty string,
// while vela_hw_version is only required to be non-empty.
TEST(Appliance, KernelEntriesComeFromTheProfile) {
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vela_serial"), "2150PDN123456\n");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vela_internal_netif_num"), "2\n");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vela_mac_addresses"), "001132aabb01\n001132aabb02\n");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vela_hw_revision"), "");
    EXPECT_FALSE(ReadFile("/proc/sys/kernel/vela_hw_version").empty());
}

TEST(Appliance, ConfigurationFilesComeFromTheProfile) {
    EXPECT_NE(ReadFile("/etc.defaults/VERSION").find("buildnumber=\"25556\""), std::string::npos);
    EXPECT_NE(ReadFile("/etc.defaults/velainfo.conf").find("unique="), std::string::npos);
    EXPECT_NE(ReadFile("/etc/velainfo.conf").find("unique="), std::string::npos);
}

// The filesystem type of each partition comes from its environment variable, so a missing variable
// fails that device's case rather than guessing a type.
TEST(Appliance, BootPartitionsAreMountableBlockDevices) {
    struct Case {
        const char *device;
        const char *fsVariable;
    } cases[] = {{"/dev/velaboot1", "APPLIANCE_BOOT1_FS"},
                 {"/dev/velaboot2", "APPLIANCE_BOOT2_FS"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        struct stat st {};
        ASSERT_EQ(stat(c.device, &st), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode));
        const char *fs = getenv(c.fsVariable);
        ASSERT_NE(fs, nullptr);
        TempDir mountPoint;
        // The file is written, the partition unmounted and mounted again before reading, so the
        // later read sees only what reached the block device and not what one mount kept in
        // memory.
        ASSERT_EQ(mount(c.device, mountPoint.path().c_str(), fs, 0, nullptr), 0) << fs;
        testing_support::WriteFile(mountPoint / "probe", "written");
        ASSERT_EQ(umount(mountPoint.path().c_str()), 0);
        ASSERT_EQ(mount(c.device, mountPoint.path().c_str(), fs, 0, nullptr), 0);
        EXPECT_EQ(ReadFile(mountPoint / "probe"), "written") << "data reaches the device";
        // The probe is removed and the last umount is only an EXPECT, so the partition is left as
        // found and the loop still checks the next device.
        unlink((mountPoint / "probe").c_str());
        EXPECT_EQ(umount(mountPoint.path().c_str()), 0);
    }
}

TEST(Appliance, FreshTmpAndPrivateDevices) {
    // A leftover /tmp/update.progress would mean /tmp is shared rather than fresh, and a visible
    // /dev/vda would mean the host's disks are reachable.
    EXPECT_FALSE(PathExists("/tmp/update.progress"));
    EXPECT_TRUE(PathExists("/dev/null"));
    EXPECT_TRUE(PathExists("/dev/log"));
    EXPECT_FALSE(PathExists("/dev/vda")) << "the machine's disks stay out of reach";
}

TEST(Appliance, SleepShimRecordsPausesOfAChild) {
    const char *shim = getenv("APPLIANCE_SLEEP_SHIM");
    ASSERT_NE(shim, nullptr);
    pid_t child = fork();
    // LD_PRELOAD is set only in the child, so the shim affects the shell and its sleep but not the
    // test process; _exit(127) after a failed execl makes the exit-status check fail.
    if (child == 0) {
        setenv("LD_PRELOAD", shim, 1);
        execl("/bin/sh", "sh", "-c", "sleep 5", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    bool found = false;
    for (const std::string &line : testing_support::RecordedSleeps()) {
        // Either record counts, since which call the shim sees depends on how sleep pauses.
        found = found || line == "nanosleep 5.000000000" || line == "sleep 5";
    }
    EXPECT_TRUE(found) << "the 5-second pause was recorded, not waited for";
}

}  // namespace
