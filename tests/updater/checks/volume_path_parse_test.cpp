// Volume number, kind and root from the form of a path.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "updater/checks/volume.h"
#include "vlib_error.h"

using testing_support::ClearErrorWord;

namespace {

// Each case checks the return value together with both output fields; a refused path must return 0
// and leave the record exactly as it was passed in.
TEST(VolumePathParse, KindAndNumberByPrefix) {
    struct Case {
        const char *path;
        int result;
        int number;
        uint32_t kind;
    } cases[] = {
        {"/volume1", 1, 1, VOLUME_KIND_INTERNAL},
        {"/volume1/share", 1, 1, VOLUME_KIND_INTERNAL},
        {"/volume12", 1, 12, VOLUME_KIND_INTERNAL},
        {"/volumeX3", 1, 3, VOLUME_KIND_X},
        {"/volumeX3/a", 1, 3, VOLUME_KIND_X},
        {"/volumeUSB1/usbshare1", 1, 1, VOLUME_KIND_USB},
        {"/volumeUSB2", 1, 2, VOLUME_KIND_USB},
        {"/volumeSATA1/satashare", 1, 1, VOLUME_KIND_SATA},
        {"/volumeGluster4", 1, 4, VOLUME_KIND_GLUSTER},
        // Internal and X volumes need digits up to the end or to a '/'.
        {"/volume1a", 0, -7, 0},
        {"/volumeX1b", 0, -7, 0},
        {"/volume1.snap_2", 0, -7, 0},
        {"/volumeXY", 0, -7, 0},
        {"/vol1", 0, -7, 0},
        {"/tmp", 0, -7, 0},
        {"", 0, -7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Seeding the record with -7 and 0 lets a refused path be seen to write nothing: for
        // "/volume1a" the call returns 0 and volumeNumber stays -7, matching the case.
        VOLUME_PATH_INFO info{-7, 0};
        EXPECT_EQ(VolumePathParse(c.path, &info), c.result);
        EXPECT_EQ(info.volumeNumber, c.number);
        EXPECT_EQ(info.volumeKind, c.kind);
    }
}

// Clearing the log first keeps the wait and the scan below from matching a line left by an earlier
// test.
TEST(VolumePathParse, NotAVolumePathIsLoggedAtDebugPriority) {
    testing_support::ClearSyslog();
    VOLUME_PATH_INFO info{};
    ASSERT_EQ(VolumePathParse("/volume1a", &info), 0);
    ASSERT_TRUE(testing_support::WaitForSyslog("NOT supported volume path: /volume1a"));
    for (const auto &line : testing_support::SyslogLines()) {
        if (line.text.find("NOT supported volume path") != std::string::npos) {
            // The low three bits of a syslog priority hold the severity, so masking with 7 drops
            // the facility before comparing with LOG_DEBUG.
            EXPECT_EQ(line.priority & 7, LOG_DEBUG);
            // rfind from position 0 can only match at the start, so this requires the message to
            // begin with the unit prefix.
            EXPECT_EQ(line.text.rfind("lib/volume_path_parse:", 0), 0u) << line.text;
        }
    }
}

TEST(VolumePathParse, MissingArgumentsAreBadParameters) {
    VOLUME_PATH_INFO info{};
    // The error word is cleared before each call so the check that follows can only see the code
    // set by that call.
    ClearErrorWord();
    EXPECT_EQ(VolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ClearErrorWord();
    EXPECT_EQ(VolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST(VolumePathRootParse, EveryPattern) {
    // Three hundred characters appended to the share name push the root past what szRootPath
    // holds; the expected root is the first 127 characters of the volume and share part.
    const std::string longShare = "usbshare" + std::string(300, 'a');
    struct Case {
        std::string path;
        std::string root;
        uint32_t kind;
    } cases[] = {
        {"/volume3.snap_2/x", "/volume3.snap_2", VOLUME_KIND_INTERNAL},
        {"/volume1/share/dir", "/volume1", VOLUME_KIND_INTERNAL},
        {"/volume1", "/volume1", VOLUME_KIND_INTERNAL},
        {"/volumeGluster2/brick", "/volumeGluster2", VOLUME_KIND_GLUSTER},
        {"/volumeX5/share", "/volumeX5", VOLUME_KIND_X},
        {"/volumeUSB1/usbshare2-3/dir", "/volumeUSB1/usbshare2-3", VOLUME_KIND_USB},
        {"/volumeUSB1/usbshare1/dir", "/volumeUSB1/usbshare1", VOLUME_KIND_USB},
        {"/volumeUSB1/usbshare1", "/volumeUSB1/usbshare1", VOLUME_KIND_USB},
        {"/volumeSATA2/satashare1-4/dir", "/volumeSATA2/satashare1-4", VOLUME_KIND_SATA},
        {"/volumeSATA2/satashare/dir", "/volumeSATA2/satashare", VOLUME_KIND_SATA},
        {"/volumeSATA/satashare1-2/dir", "/volumeSATA/satashare1-2", VOLUME_KIND_SATA},
        {"/volumeSATA/satashare/dir", "/volumeSATA/satashare", VOLUME_KIND_SATA},
        {"/volumeSATA/satashareX", "/volumeSATA/satashare", VOLUME_KIND_SATA},
        // A long share name is cut to the root buffer, not written past it.
        {"/volumeUSB1/" + longShare + "/dir", ("/volumeUSB1/" + longShare).substr(0, 127),
         VOLUME_KIND_USB},
    };
    // Unlike VolumePathParse, the root parse accepts a ".snap_N" suffix; for USB and SATA volumes
    // the root includes the share directory, and "/volumeSATA/satashareX" still yields
    // "/volumeSATA/satashare".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        VOLUME_ROOT_INFO info{};
        ASSERT_EQ(VolumePathRootParse(c.path.c_str(), &info), 0);
        EXPECT_EQ(std::string(info.szRootPath), c.root);
        EXPECT_EQ(info.volumeKind, c.kind);
    }
}

// A USB or SATA path whose share directory is not named usbshare or satashare is refused, as are
// "/volumeUSB" without a number and the empty path.
TEST(VolumePathRootParse, PathsOutsideVolumesAreRefused) {
    for (const char *path : {"/tmp/x", "/volumeUSB1/share/x", "/volumeSATA2/other/x",
                             "/volumeSATA/other", "/volumeUSB/usbshare1", ""}) {
        SCOPED_TRACE(path);
        VOLUME_ROOT_INFO info{};
        EXPECT_EQ(VolumePathRootParse(path, &info), -1);
    }
}

TEST(VolumePathRootParse, MissingArgumentsAreBadParameters) {
    VOLUME_ROOT_INFO info{};
    ClearErrorWord();
    EXPECT_EQ(VolumePathRootParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ClearErrorWord();
    EXPECT_EQ(VolumePathRootParse("/volume1/x", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

}  // namespace
