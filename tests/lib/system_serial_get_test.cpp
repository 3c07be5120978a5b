// The system's serial: the cluster's while high availability runs, none on a unit with two heads,
// else the unit's own from the kernel. Each case runs in a child, where the dual-head answer is
// still to be asked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_ha.h"
#include "vlib_identity.h"

using testing_support::ClearErrorWord;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::RunInChild;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The directory that holds both cluster serial files. TearDown removes it when /usr/vela existed
// before the test.
constexpr char kClusterDir[] = "/usr/vela/etc/ha";

// Each test starts and ends with none of the four marker paths present. The cluster files and any
// /usr/vela tree the test created are removed afterwards.
class SystemSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        // This records whether the top directory was missing, so TearDown deletes the whole tree
        // only when this test created it.
        createdTop_ = !PathExists("/usr/vela");
        RemoveMarkers();
    }
    void TearDown() override {
        RemoveTree(createdTop_ ? "/usr/vela" : kClusterDir);
        RemoveMarkers();
    }
    // Removing all four markers means the next call to a getter finds neither answer recorded.
    static void RemoveMarkers() {
        for (const char *marker :
             {kHaRunningMarker, kHaNotRunningMarker, kDualHeadMarker, kNotDualHeadMarker}) {
            RemoveTree(marker);
        }
    }
    // Both files end in a newline. The expected results show the getters return the serials
    // without it.
    static void WriteClusterSerials() {
        std::filesystem::create_directories(kClusterDir);
        WriteFile(kHaClusterSerial, "CLUSTER77\n");
        WriteFile(kHaClusterCustomSerial, "CLUSTERCUSTOM\n");
    }

  private:
    bool createdTop_ = false;
};

// Both serials as "<result>:<serial>|<result>:<serial>", read in a child.
std::string BothSerials() {
    // Both getters run in a child, which writes "<result>:<serial>|<result>:<serial>" into a
    // temporary file that the parent then reads.
    TempDir dir;
    const std::string out = dir / "serials";
    int status = RunInChild([&out] {
        // Both getters are called with 36-byte buffers.
        char serial[36] = "";
        char custom[36] = "";
        const int first = VLIBCSystemSerialGet(serial, sizeof(serial));
        const int second = VLIBCSystemCustomSerialGet(custom, sizeof(custom));
        FILE *file = fopen(out.c_str(), "w");
        if (file == nullptr) {
            return 1;
        }
        // A serial is printed only when its getter returned 0, so a failure shows as "-1:".
        fprintf(file, "%d:%s|%d:%s", first, first == 0 ? serial : "", second,
                second == 0 ? custom : "");
        // The child exits with 0 only if the file was closed without error, so the parent can
        // trust what it reads.
        return fclose(file) == 0 ? 0 : 1;
    });
    // The child must end normally with status 0. Otherwise the string read back may be incomplete.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile(out);
}

// While the running marker is present, the cluster serials are returned even though the dual-head
// marker is also set. Once the cluster directory is gone, both getters fail rather than return the
// unit's own serial.
TEST_F(SystemSerial, ClusterSerialWhileHighAvailabilityRuns) {
    WriteFile(kHaRunningMarker, "");
    WriteFile(kDualHeadMarker, "");
    WriteClusterSerials();
    EXPECT_EQ(BothSerials(), "0:CLUSTER77|0:CLUSTERCUSTOM");
    RemoveTree(kClusterDir);
    EXPECT_EQ(BothSerials(), "-1:|-1:");
}

// A null buffer fails with VLIB_ERR_BAD_PARAM, and the error records "lib/ha_cluster_serial_get"
// as the file that raised it.
TEST_F(SystemSerial, ClusterSerialFailuresNameTheirOwnUnit) {
    char serial[36];
    ClearErrorWord();
    EXPECT_EQ(HAClusterSerialGet(nullptr, sizeof(serial), VLIB_SERIAL_HW), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_STREQ(VLIBCErrGetFile(), "lib/ha_cluster_serial_get");
}

// When not running is combined with dual head, both getters fail even though the cluster files
// exist.
TEST_F(SystemSerial, NoneOnTwoHeads) {
    WriteFile(kHaNotRunningMarker, "");
    WriteFile(kDualHeadMarker, "");
    WriteClusterSerials();
    EXPECT_EQ(BothSerials(), "-1:|-1:");
}

// With no markers present, the unit's own serials are returned. Afterwards the not-running and
// not-dual-head markers exist, so the getter left both answers behind.
TEST_F(SystemSerial, OwnSerialOtherwise) {
    WriteClusterSerials();
    EXPECT_EQ(BothSerials(), "0:2150PDN123456|0:CUSTOM0001");
    EXPECT_TRUE(PathExists(kHaNotRunningMarker));
    EXPECT_TRUE(PathExists(kNotDualHeadMarker));
}

}  // namespace
