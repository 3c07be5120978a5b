// CheckPackageSizeFullVolume against a real update directory with its strings file, the running
// system's records, real volumes on tmpfs with iSCSI LUN configurations, package folders, the
// package-tool stand-in, and the reason file it leaves for the user interface.
#include "updater/checks/full_volume_check.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checks_test_util.h"
#include "support/appliance.h"
#include "support/package_tool.h"
#include "support/storage.h"
#include "updater/checks/package_size.h"
#include "updater/checks/volume.h"
#include "updater/common/result_codes.h"
#include "updater/common/updater_settings.h"
#include "updater/mounts/fs_info.h"
#include "updater/mounts/tmp_root_mount.h"
#include "updater/status/extra_message.h"
#include "vlib_file.h"
#include "vlib_ha.h"

using checks_test::KeyValueText;
using checks_test::LoggedAs;
using checks_test::ReleaseKeys;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::ScopedFileRestore;
using testing_support::ScopedMount;
using testing_support::ScopedVelapkg;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The file the check leaves for the user interface, in the form that Reason() builds.
constexpr char kReasonFile[] = "/tmp/customized_reason";
// The check's result whenever it finds something to report.
constexpr int kFound = updater::kCheckVolumeFindings;
// The unit prefix of the check's log messages, matched by LoggedAs.
constexpr char kUnit[] = "updater_util";
// Each listed package name is wrapped as this prefix, the name and "</li>".
constexpr char kItem[] = "<li style=\"list-style-position: inside;\">";

// Short texts, so that a reason shows which texts it was built from.
const checks_test::Keys kTexts = {
    {"not_enough_version", "Install %s first."},
    {"full_volume_desc", "Volume full."},
    {"ldap_with_vha_desc", "LDAP on HA."},
    {"not_supported_pkg_for_vha", "Remove %s from HA."},
    {"block_new_vos_dr_desc", "DR runs."},
    {"incompatible_desc", "Incompatible:"},
    {"never_support_desc", "Never supported:"},
    {"update_to_office3", "Update Office."},
    {"update_to_office3_and_replace_cloud", "Update Office, replace CloudHarbor."},
};

// Every package folder a test creates, so ClearState can remove them between tests.
const char *const kPackageIds[] = {
    "Glimmerkit",   "zNimbus",     "Hasplm",        "Asterisk",
    "LoadBalancer", "EpochBackup", "HiDriveBackup", "IntrusionPrevention",
    "Spreadsheet",  "CloudHarbor"};

// kTexts with the text of `key` replaced, or left out when `text` is null.
checks_test::Keys TextsWith(const std::string &key, const char *text) {
    // The order of kTexts is kept; for example, TextsWith("not_enough_version", nullptr) leaves
    // the other eight keys.
    checks_test::Keys texts;
    for (const auto &[name, value] : kTexts) {
        if (name != key) {
            texts.emplace_back(name, value);
        } else if (text != nullptr) {
            texts.emplace_back(name, text);
        }
    }
    return texts;
}

// The settings of the run under test (-p): its program path and language.
updater::Settings &TestSettings() {
    // A single static object shared by all tests; SetUp and TearDown rewrite its program path and
    // language each time.
    static updater::Settings settings;
    return settings;
}

// For example, Reason("no", "DR runs.<br>") gives "can_continue=no\nreason=DR runs.<br>\n".
std::string Reason(const std::string &canContinue, const std::string &reason) {
    return "can_continue=" + canContinue + "\nreason=" + reason + "\n";
}

class FullVolumeCheck : public ::testing::Test {
  protected:
    // The update is 7.0-40000, and the program sits in the update directory, so the texts are read
    // from <update>/texts/enu/strings. The running 6.2-25556 passes the minimum-version check.
    // Looping tests call SetUp again to reset this state between cases.
    void SetUp() override {
        testing_support::ClearSyslog();
        ClearState();
        WriteFile(update_ / "VERSION",
                  KeyValueText(checks_test::PatchKeys("vela_x86_64_vs920",
                                                      ReleaseKeys("7", "0", "40000"), 1000, 100)));
        Texts(KeyValueText(kTexts));
        updater::CopyText(TestSettings().szProgramPath, (update_ / "updater").c_str());
        updater::CopyText(TestSettings().szLanguage, "enu");
        RunningSystem("6", "2", "25556");
    }
    void TearDown() override {
        ClearState();
        updater::CopyText(TestSettings().szProgramPath, "");
        updater::CopyText(TestSettings().szLanguage, "enu");
    }

    // Removes every marker, the reason file, the package folders and the volume table, so no state
    // crosses between tests or cases.
    static void ClearState() {
        for (const char *path :
             {kReasonFile, kHaRunningMarker, kHaNotRunningMarker, kHaRoleActiveMarker,
              kSystemDrRunningMarker, kSystemDrNotRunningMarker, "/tmp/.skip_dr_upgrade_check"}) {
            RemoveTree(path);
        }
        for (const char *id : kPackageIds) {
            RemoveTree(std::string("/var/packages/") + id);
        }
        testing_support::RemoveVolumeTable();
    }

    void Texts(const std::string &content) {
        std::filesystem::create_directories(update_ / "texts/enu");
        WriteFile(update_ / "texts/enu/strings", content);
    }
    // Also writes a product version of "<major>.<minor>", so 6.2 gives "6.2".
    static void RunningSystem(const std::string &major, const std::string &minor,
                              const std::string &build) {
        WriteFile("/etc.defaults/VERSION",
                  KeyValueText(ReleaseKeys(major, minor, build, major + "." + minor)));
    }
    // Passing false makes a running cluster whose node is not in the active role.
    static void HighAvailability(bool activeRole) {
        WriteFile(kHaRunningMarker, "");
        if (activeRole) {
            WriteFile(kHaRoleActiveMarker, "");
        }
    }
    // Only a regular file named `enabled` counts, as AnEnabledMarkerMustBeAFile shows.
    static void EnablePackage(const std::string &id) {
        std::filesystem::create_directories("/var/packages/" + id);
        WriteFile("/var/packages/" + id + "/enabled", "");
    }
    static void Office(const std::string &info) {
        std::filesystem::create_directories("/var/packages/Spreadsheet");
        WriteFile("/var/packages/Spreadsheet/INFO", info);
    }
    // "(absent)" tells a missing file apart from an empty one.
    static std::string ReasonFile() {
        return PathExists(kReasonFile) ? ReadFile(kReasonFile) : "(absent)";
    }
    // The log is synced after the check, so the log assertions see every message it wrote.
    static int Check() {
        const int result = CheckPackageSizeFullVolume(TestSettings());
        checks_test::SyncSyslog();
        return result;
    }

    // The running system's records and settings are put back after each test.
    ScopedFileRestore version_{"/etc.defaults/VERSION"};
    ScopedFileRestore defaults_{"/etc.defaults/velainfo.conf"};
    ScopedFileRestore settings_{"/etc/velainfo.conf"};
    TempDir update_;
};

// With nothing found, the file is still written, with can_continue=yes and an empty reason.
TEST_F(FullVolumeCheck, NothingFound) {
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReasonFile(), Reason("yes", ""));
}

// A node not in the active role returns 0 before any check: a stale reason stays as it was, and
// the package tool is never asked, even with Asterisk enabled.
TEST_F(FullVolumeCheck, PassiveHaNodeLeavesTheReasonFileAlone) {
    HighAvailability(false);
    WriteFile(kReasonFile, Reason("no", "from an earlier run"));
    EnablePackage("Asterisk");
    ScopedVelapkg velapkg;
    ASSERT_TRUE(velapkg.ok());
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReasonFile(), Reason("no", "from an earlier run"));
    EXPECT_TRUE(velapkg.Calls().empty());
}

// In each case the check returns kFound and the stale reason file is removed. Missing, directory
// or other-language files log one code, while a language that leaves the texts folder or an
// overlong path logs another.
TEST_F(FullVolumeCheck, StringsFileThatCannotBeHad) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string path;
        const char *code;
    } cases[] = {
        {"missing", [this] { RemoveTree(update_ / "texts"); }, update_ / "texts/enu/strings",
         "[0x0700 updater_util:"},
        {"a directory",
         [this] {
             // A directory where the strings file should be.
             RemoveTree(update_ / "texts/enu/strings");
             std::filesystem::create_directories(update_ / "texts/enu/strings");
         },
         update_ / "texts/enu/strings", "[0x0700 updater_util:"},
        {"another language", [] { updater::CopyText(TestSettings().szLanguage, "deu"); },
         update_ / "texts/deu/strings", "[0x0700 updater_util:"},
        {"a language that leaves the texts folder",
         [] { updater::CopyText(TestSettings().szLanguage, ".."); }, update_ / "texts/../strings",
         "[0x0D00 updater_util:"},
        {"a path too long to name",
         [] {
             updater::CopyText(TestSettings().szProgramPath,
                               std::string("/").append(1010, 'd').append("/updater").c_str());
         },
         std::string("/").append(1010, 'd').append("/texts/enu/strings"), "[0x0D00 updater_util:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp writes the texts and the settings anew, because the previous case may have changed
        // the language or the program path.
        RemoveTree(update_ / "texts");
        SetUp();
        c.prepare();
        WriteFile(kReasonFile, Reason("yes", "stale"));
        EXPECT_EQ(Check(), kFound);
        EXPECT_EQ(ReasonFile(), "(absent)");
        EXPECT_FALSE(checks_test::SyslogWith("Failed to get strings! " + c.path + c.code).empty());
        testing_support::ClearSyslog();
    }
}

// The version code is major*100+minor: 6.0 gives 600 and 5.2 gives 502. The release name is "VOS"
// unless the defaults file sets `os_name`.
TEST_F(FullVolumeCheck, MinimumVersionNamesTheRelease) {
    struct Case {
        const char *major;
        const char *minor;
        const char *build;
        const char *osName;
        int versionCode;
        std::string reason;
    } cases[] = {
        {"6", "0", "7320", nullptr, 600, "Install VOS 6.0-7321 first."},
        {"5", "2", "5564", "VelaOS", 502, "Install VelaOS 5.2-5565 first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        SetUp();
        RunningSystem(c.major, c.minor, c.build);
        if (c.osName != nullptr) {
            WriteFile("/etc.defaults/velainfo.conf",
                      KeyValueText({{"unique", "vela_x86_64_vs920"}, {"os_name", c.osName}}));
        }
        EXPECT_EQ(Check(), kFound);
        EXPECT_EQ(ReasonFile(), Reason("no", c.reason));
        EXPECT_TRUE(LoggedAs(kUnit, "orgVOSVersion=" + std::to_string(c.versionCode)));
        EXPECT_TRUE(LoggedAs(kUnit, "Version not enough"));
    }
}

// 6.0-7321, the build that 6.0-7320 is told to install, passes.
TEST_F(FullVolumeCheck, MinimumVersionPassesFromTheNextBuild) {
    RunningSystem("6", "0", "7321");
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReasonFile(), Reason("yes", ""));
}

// When the text for a refusal is missing, the refusal is dropped: the check passes and logs the
// missing key.
TEST_F(FullVolumeCheck, MinimumVersionWithoutItsTextLetsTheRunGoOn) {
    Texts(KeyValueText(TextsWith("not_enough_version", nullptr)));
    RunningSystem("6", "0", "7320");
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReasonFile(), Reason("yes", ""));
    EXPECT_FALSE(checks_test::SyslogWith("Failed to find key [0x2000 ").empty());
}

// VERSION without minor and build cannot be parsed, so no reason file is written and the result is
// still kFound.
TEST_F(FullVolumeCheck, UnreadableSystemVersionGivesNoReason) {
    WriteFile("/etc.defaults/VERSION", KeyValueText({{"majorversion", "6"}}));
    EXPECT_EQ(Check(), kFound);
    EXPECT_EQ(ReasonFile(), "(absent)");
    EXPECT_TRUE(LoggedAs(kUnit, "Failed to get system info, errorNum = 6"));
    EXPECT_TRUE(LoggedAs(kUnit, "Failed to parse version to update"));
}

// A volume at /volume1 whose available bytes, once its LUN configuration is written, are
// exactly `availBytes` (tmpfs counts a small file as one 4 KiB page).
class LunVolume : public FullVolumeCheck {
  protected:
    // For example, 1 MiB asked gives (1048576+4096)/1024 = 1028 KiB of tmpfs, and one 4 KiB page
    // for the configuration file leaves exactly 1048576; the assertion confirms the count.
    void Mount(uint64_t availBytes, const std::string &config, const std::string &content) {
        testing_support::WriteVolumeTable(
            {"/dev/md2 /volume1 normal none loc-internal cnr-internal"});
        const unsigned long kib = static_cast<unsigned long>((availBytes + 4096) / 1024);
        volume_ = ScopedMount::Tmpfs("/volume1", kib);
        ASSERT_TRUE(volume_->mounted());
        std::filesystem::create_directories(
            std::filesystem::path("/volume1/" + config).parent_path());
        WriteFile("/volume1/" + config, content);
        ASSERT_EQ(FSAvailSizeGet("/volume1"), availBytes);
    }
    void TearDown() override {
        // The volume is unmounted before the base TearDown clears the state.
        volume_.reset();
        FullVolumeCheck::TearDown();
    }

    std::unique_ptr<ScopedMount> volume_;
};

// The refusal needs both room at or below the limit and a section header; one page more room means
// the file is never read.
TEST_F(LunVolume, LowRoomWithLunSectionsRefuses) {
    constexpr uint64_t kLimit = updater::checks::kLunFreeSpaceLimit;
    struct Case {
        const char *name;
        uint64_t availBytes;
        const char *config;
        std::string content;
        bool refused;
    } cases[] = {
        {"exactly the limit, target configuration", kLimit, "@iSCSITrg/iscsi_lun.conf",
         "[lun1]\npath=/volume1/lun1\n", true},
        {"exactly the limit, LUN configuration", kLimit, "@iSCSI/LUN/iscsi_lun.conf",
         "; LUNs\n[lun1]\n[lun2]\n", true},
        {"one page more is not examined", kLimit + 4096, "@iSCSITrg/iscsi_lun.conf", "[lun1]\n",
         false},
        {"no section header", kLimit, "@iSCSITrg/iscsi_lun.conf", "path=/volume1/lun1\n", false},
        {"comments only", 1 << 20, "@iSCSITrg/iscsi_lun.conf", "; no LUNs\n", false},
        {"a header line too long to read", kLimit, "@iSCSITrg/iscsi_lun.conf",
         std::string("[").append(2000, 'l').append("]\n"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown unmounts the previous case's volume before the next Mount.
        TearDown();
        SetUp();
        Mount(c.availBytes, c.config, c.content);
        if (c.refused) {
            EXPECT_EQ(Check(), kFound);
            EXPECT_EQ(ReasonFile(), Reason("no", "Volume full.<br>[/volume1]"));
            EXPECT_TRUE(
                LoggedAs(kUnit, "Out of free space for iSCSI LUN updater. root path: /volume1"));
            EXPECT_TRUE(LoggedAs(
                kUnit, "Failed to pass free volume space hard check for iSCSI LUN updater."));
        } else {
            EXPECT_EQ(Check(), 0);
            EXPECT_EQ(ReasonFile(), Reason("yes", ""));
        }
    }
    // SetUp clears the log on each pass, so this message comes from the last case, the header too
    // long to read.
    EXPECT_FALSE(checks_test::SyslogWith("Failed to read the sections of /volume1/@iSCSITrg/"
                                         "iscsi_lun.conf [0x")
                     .empty());
}

// The LDAP server's service file, with its `auto_start` and optional `pause` members.
class LdapService : public FullVolumeCheck {
  protected:
    void TearDown() override {
        RemoveTree(kServiceFile);
        FullVolumeCheck::TearDown();
    }
    // A JSON object with the given members followed by `init_job_map`.
    static void Service(const std::string &members) {
        std::filesystem::create_directories(std::filesystem::path(kServiceFile).parent_path());
        WriteFile(kServiceFile,
                  "{ " + members + ", \"init_job_map\": { \"upstart\": [ \"ldap\" ] } }\n");
    }

    static constexpr char kServiceFile[] = "/usr/vela/etc/velaservice.d/ldap-server.cfg";
};

// Only an enabled service refuses, paused or not, and only on a cluster with a build up to 15016.
// A file that is not JSON lets the check pass.
TEST_F(LdapService, RefusedOnHighAvailabilityUpToBuild15016) {
    struct Case {
        const char *name;
        bool highAvailability;
        const char *build;
        std::string members;
        bool refused;
    } cases[] = {
        {"enabled at 15016", true, "15016", "\"auto_start\": \"yes\"", true},
        {"paused at 15016", true, "15016", "\"auto_start\": \"yes\", \"pause\": \"yes\"", true},
        {"enabled at 15017", true, "15017", "\"auto_start\": \"yes\"", false},
        {"disabled at 15016", true, "15016", "\"auto_start\": \"no\"", false},
        {"enabled without high availability", false, "15016", "\"auto_start\": \"yes\"", false},
        {"a service file that is no JSON", true, "15016", "\"auto_start\" yes", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        RunningSystem("6", "2", c.build);
        Service(c.members);
        if (c.highAvailability) {
            HighAvailability(true);
        }
        ScopedVelapkg velapkg;
        ASSERT_TRUE(velapkg.ok());
        if (c.refused) {
            EXPECT_EQ(Check(), kFound);
            EXPECT_EQ(ReasonFile(), Reason("no", "LDAP on HA.<br>"));
            EXPECT_TRUE(LoggedAs(kUnit, "Failed to check ldap server enable state."));
            // The LDAP refusal comes before the package queries, which are never made.
            EXPECT_TRUE(velapkg.Calls().empty());
        } else {
            EXPECT_EQ(Check(), 0);
            EXPECT_EQ(ReasonFile(), Reason("yes", ""));
        }
    }
}

TEST_F(FullVolumeCheck, HighAvailabilityRefusesInstalledPackages) {
    HighAvailability(true);
    ScopedVelapkg velapkg;
    ASSERT_TRUE(velapkg.ok());
    velapkg.SetInstalled("Virtualization");
    velapkg.SetInstalled("Vastfold");
    velapkg.SetInstalled("Asterisk");  // not refused on a cluster
    EXPECT_EQ(Check(), kFound);
    EXPECT_EQ(ReasonFile(), Reason("no", "Remove Virtualization, Vastfold from HA."));
    EXPECT_TRUE(LoggedAs(kUnit, "Failed to check if any conflict pkg exists."));
    // The four refused packages are asked for in this fixed order; the installed ones are joined
    // by ", " into the single %s.
    const std::vector<std::string> calls = {"version Virtualization", "version DisasterRecovery",
                                            "version MailCrate-Server", "version Vastfold"};
    EXPECT_EQ(velapkg.Calls(), calls);
}

TEST_F(FullVolumeCheck, HighAvailabilityWithoutRefusedPackagesPasses) {
    HighAvailability(true);
    ScopedVelapkg velapkg;
    ASSERT_TRUE(velapkg.ok());
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReasonFile(), Reason("yes", ""));
    // All four refused packages are asked for, none of them installed.
    EXPECT_EQ(velapkg.Calls().size(), 4u);
}

TEST_F(FullVolumeCheck, WithoutHighAvailabilityThePackageToolIsNotAsked) {
    ScopedVelapkg velapkg;
    ASSERT_TRUE(velapkg.ok());
    velapkg.SetInstalled("Virtualization");
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(velapkg.Calls().empty());
}

// A running disaster recovery sets can_continue=no.
TEST_F(FullVolumeCheck, SystemDisasterRecovery) {
    WriteFile(kSystemDrRunningMarker, "");
    EXPECT_EQ(Check(), kFound);
    EXPECT_EQ(ReasonFile(), Reason("no", "DR runs.<br>"));
    EXPECT_TRUE(LoggedAs(kUnit, "Failed to upgrade due to some reason in Q7DR."));

    // Any kind of file lets the update past it.
    mkdir("/tmp/.skip_dr_upgrade_check", 0755);
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(ReasonFile(), Reason("yes", ""));
}

// Packages are grouped under the incompatible and never-supported texts in a fixed order, not in
// enabling order: Hasplm is enabled first but Glimmerkit is listed first, and EpochBackup is shown
// as "Epoch Backup". can_continue stays yes.
TEST_F(FullVolumeCheck, EnabledPackagesAreListed) {
    const std::string glimmerkit = std::string(kItem) + "Glimmerkit</li>";
    const std::string hasplm = std::string(kItem) + "Hasplm</li>";
    const std::string asterisk = std::string(kItem) + "Asterisk</li>";
    const std::string epoch = std::string(kItem) + "Epoch Backup</li>";
    struct Case {
        std::vector<std::string> enabled;
        std::string reason;
    } cases[] = {
        {{"Asterisk"}, "Never supported:" + asterisk + "<br>"},
        {{"Hasplm", "Glimmerkit"}, "Incompatible:" + glimmerkit + hasplm + "<br>"},
        {{"EpochBackup", "Glimmerkit", "Asterisk"},
         "Incompatible:" + glimmerkit + "<br>Never supported:" + asterisk + epoch + "<br>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        SetUp();
        ClearState();
        for (const std::string &id : c.enabled) {
            EnablePackage(id);
        }
        EXPECT_EQ(Check(), kFound);
        EXPECT_EQ(ReasonFile(), Reason("yes", c.reason));
        EXPECT_TRUE(LoggedAs(kUnit, "Inform user or block update flow"));
    }
}

// A directory named `enabled` does not count as enabled.
TEST_F(FullVolumeCheck, AnEnabledMarkerMustBeAFile) {
    std::filesystem::create_directories("/var/packages/Asterisk/enabled");
    EXPECT_EQ(Check(), 0);
}

// Versions 1.0 and 2.3.1 ask for an update of Office, and 0.9 and 3.0 do not. A present file-sync
// package switches to the text that also asks to replace it. Unreadable versions give no finding,
// and can_continue stays yes.
TEST_F(FullVolumeCheck, OfficePackageVersion) {
    struct Case {
        const char *name;
        std::string info;
        bool fileSync;
        std::string reason;
    } cases[] = {
        {"2.3.1", "version=\"2.3.1\"\n", false, "Update Office.<br>"},
        {"1.0 beside the file-sync package", "version=\"1.0\"\n", true,
         "Update Office, replace CloudHarbor.<br>"},
        {"3.0", "version=\"3.0\"\n", false, ""},
        {"0.9", "version=\"0.9\"\n", false, ""},
        {"no leading digits", "version=\"beta.2\"\n", false, ""},
        {"no version key", "package=\"Spreadsheet\"\n", false, ""},
        {"a version too long to read", "version=\"2." + std::string(40, '1') + "\"\n", false, ""},
        {"only dots", "version=\"...\"\n", false, ""},
        {"binary garbage", std::string("\x01\x02version") + '\0' + "=2\xff\n", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ClearState();
        Office(c.info);
        if (c.fileSync) {
            std::filesystem::create_directories("/var/packages/CloudHarbor");
            WriteFile("/var/packages/CloudHarbor/INFO", "version=\"1.0\"\n");
        }
        EXPECT_EQ(Check(), c.reason.empty() ? 0 : kFound);
        EXPECT_EQ(ReasonFile(), Reason("yes", c.reason));
    }
}

TEST_F(FullVolumeCheck, DataVolumeWithoutRoom) {
    testing_support::WriteVolumeTable({"/dev/md2 /volume1 normal none loc-internal cnr-internal"});
    // 200 KiB cannot hold the update's two 100 KiB packages.
    auto volume = ScopedMount::Tmpfs("/volume1", 200);  // the update's packages need 2 x 100 KiB
    ASSERT_TRUE(volume->mounted());
    EnablePackage("Asterisk");
    Office("version=\"2.0\"\n");
    EXPECT_EQ(Check(), kFound);
    // The findings are joined in check order: package list, full volume, then Office.
    EXPECT_EQ(ReasonFile(),
              Reason("yes", "Never supported:" + std::string(kItem) +
                                "Asterisk</li><br>Volume full.<br>Update Office.<br>"));
    EXPECT_TRUE(LoggedAs("updater", "CheckPackageSizeFullVolume, err=-1"));
}

// Without the update's VERSION the soft checks stop and log errorNum 7, so Asterisk is not listed
// and no reason file is written.
TEST_F(FullVolumeCheck, UnreadableUpdateVersionEndsTheSoftChecks) {
    RemoveTree(update_ / "VERSION");
    EnablePackage("Asterisk");
    EXPECT_EQ(Check(), kFound);
    EXPECT_EQ(ReasonFile(), "(absent)");
    EXPECT_TRUE(LoggedAs(kUnit, "Failed to get patch info, errorNum = 7"));
    EXPECT_TRUE(LoggedAs(kUnit, "soft check failed"));
}

// A directory in place of the reason file makes the write fail. The check still returns kFound and
// logs the failure.
TEST_F(FullVolumeCheck, ReasonFileThatCannotBeWritten) {
    mkdir(kReasonFile, 0755);
    EnablePackage("Asterisk");
    EXPECT_EQ(Check(), kFound);
    struct stat status {};
    EXPECT_EQ(stat(kReasonFile, &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_FALSE(checks_test::SyslogWith("Failed to set key value [0x").empty());
}

// Texts are outside input: they are filled in without printf, cut to their buffers, and cannot
// add a line to the reason file.
TEST_F(FullVolumeCheck, TextsAreFilledInLiterally) {
    // The first line of a key decides.
    Texts(KeyValueText({{"not_enough_version", "%n%x %d 100%% %s then %s"},
                        {"not_supported_pkg_for_vha", "%s\rcan_continue=yes"}}) +
          KeyValueText(kTexts));
    // The first %s becomes the release name, "%%" becomes "%", and every other sequence, including
    // a second %s, stays as written.
    RunningSystem("6", "0", "7320");
    EXPECT_EQ(Check(), kFound);
    EXPECT_EQ(ReasonFile(), Reason("no", "%n%x %d 100% VOS 6.0-7321 then %s"));

    RunningSystem("6", "2", "25556");
    HighAvailability(true);
    ScopedVelapkg velapkg;
    ASSERT_TRUE(velapkg.ok());
    velapkg.SetInstalled("DisasterRecovery");
    EXPECT_EQ(Check(), kFound);
    // The carriage return turns into a space, so the text adds no line to the reason file.
    EXPECT_EQ(ReasonFile(), Reason("no", "DisasterRecovery can_continue=yes"));
}

TEST_F(FullVolumeCheck, OverLongTextsAreCut) {
    const std::string longDr(600, 'd');
    const std::string tooLong(updater::checks::kReasonMax + 1, 'n');
    // The first line of a key decides.
    Texts(KeyValueText({{"block_new_vos_dr_desc", longDr}, {"never_support_desc", tooLong}}) +
          KeyValueText(kTexts));
    WriteFile(kSystemDrRunningMarker, "");
    EXPECT_EQ(Check(), kFound);
    // A 600-character text is cut to 511 characters.
    EXPECT_EQ(ReasonFile(), Reason("no", std::string(511, 'd')));

    RemoveTree(kSystemDrRunningMarker);
    WriteFile(kSystemDrNotRunningMarker, "");
    EnablePackage("Asterisk");
    EXPECT_EQ(Check(), kFound);
    // A text one over kReasonMax is treated as missing: the list appears without its heading, and
    // the missing key is logged.
    EXPECT_EQ(ReasonFile(), Reason("yes", std::string(kItem) + "Asterisk</li><br>"));
    EXPECT_FALSE(checks_test::SyslogWith("Failed to find key [0x0100 ").empty());
}

// Nul bytes, a key with no '=' and an empty value: the minimum-version refusal is dropped, and
// Asterisk is listed without a heading.
TEST_F(FullVolumeCheck, DamagedStringsFile) {
    Texts(std::string(2, '\0') + "\xff\xfe=\n[section]\nnot_enough_version\nfull_volume_desc=\n");
    RunningSystem("6", "0", "7320");
    EnablePackage("Asterisk");
    EXPECT_EQ(Check(), kFound);
    EXPECT_EQ(ReasonFile(), Reason("yes", std::string(kItem) + "Asterisk</li><br>"));
}

// The English texts shipped beside the program carry every key the check reads.
TEST(ShippedTexts, EnglishHasEveryKey) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // The strings file is looked for under the parent of the test binary's directory.
    const std::filesystem::path buildDir = std::filesystem::path(self).parent_path().parent_path();
    const std::string strings = (buildDir / "texts/enu/strings").string();
    for (const auto &[key, unused] : kTexts) {
        SCOPED_TRACE(key);
        char text[512] = {};
        // The check requires a result above 1 for every key the tests use.
        EXPECT_GT(VLIBCFileGetKeyValue(strings.c_str(), key.c_str(), text, sizeof(text), 0), 1);
    }
    char format[512] = {};
    VLIBCFileGetKeyValue(strings.c_str(), "not_enough_version", format, sizeof(format), 0);
    // The shipped minimum-version text has a %s slot for the release name.
    EXPECT_NE(std::string(format).find("%s"), std::string::npos);
}

}  // namespace
