// Version records of a system root and of an update directory, and the upgrade-path rules.
#include "updater/versions/version_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "checks_test_util.h"
#include "support/appliance.h"
#include "updater/checks/upgrade_path.h"
#include "updater/common/result_codes.h"
#include "updater/status/extra_message.h"
#include "updater/status/status_report.h"

using checks_test::Keys;
using checks_test::LoggedAs;
using checks_test::ReleaseKeys;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Unique value put into every valid system conf and update record here; the System and Patch
// helpers copy it too, so both sides of an upgrade check carry the same value.
constexpr char kUnique[] = "vela_x86_64_vs920";

// Each test gets a fresh TempDir. SetUp empties the syslog and deletes the message file and the
// update log, so checks that these files are absent only see what the call under test wrote.
// TearDown uses RemoveTree for the message file because FailedMessageWriteKeepsCode20 creates a
// directory at that path, which unlink cannot remove.
class VersionRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::ClearSyslog();
        unlink(updater::kMessageFile);
        unlink(updater::kUpdateLogFile);
    }
    void TearDown() override {
        testing_support::RemoveTree(updater::kMessageFile);
        unlink(updater::kUpdateLogFile);
    }

    // Both the system root and the update directory live under dir_. Expected log texts are built
    // from these strings, so the doubled slash in confPath and versionPath must stay exactly as
    // written for LoggedAs to match.
    std::string root() const { return dir_ / "root"; }
    std::string confPath() const { return root() + "//etc.defaults/velainfo.conf"; }
    std::string versionPath() const { return root() + "//etc.defaults/VERSION"; }
    std::string patchDir() const { return dir_ / "update"; }
    std::string patchPath() const { return patchDir() + "/VERSION"; }

    // Writes the conf and VERSION files under root() and reads them back. It returns 0 on success,
    // otherwise the code that ReadSystemVersion stored. The code starts at -99, so a failure that
    // stores no code shows up as -99. SyncSyslog runs before returning so LoggedAs in the caller
    // can see the reader's messages.
    int ReadSystem(const Keys &conf, const Keys &version, SystemVersionInfo *info) {
        checks_test::WriteSystemRoot(root(), conf, version);
        int code = -99;
        int result = ReadSystemVersion(root().c_str(), info, &code);
        checks_test::SyncSyslog();
        return result == 0 ? 0 : code;
    }

    // Same pattern as ReadSystem for the update side. The VERSION text is written verbatim, so
    // tests can hand it malformed or partial key sets.
    int ReadPatch(const std::string &content, PatchVersionInfo *info) {
        std::filesystem::create_directories(patchDir());
        WriteFile(patchPath(), content);
        int code = -99;
        int result = ReadPatchVersion(patchDir().c_str(), info, &code);
        checks_test::SyncSyslog();
        return result == 0 ? 0 : code;
    }

    TempDir dir_;
};

// versionCode is major * 100 + minor, here 6 * 100 + 2 = 602. The product version is copied as
// given.
TEST_F(VersionRecords, SystemRecordFields) {
    SystemVersionInfo info{};
    ASSERT_EQ(ReadSystem({{"unique", kUnique}, {"os_name", "VOS"}},
                         ReleaseKeys("6", "2", "25556", "6.2", "GM"), &info),
              0);
    EXPECT_EQ(info.major, 6);
    EXPECT_EQ(info.minor, 2);
    EXPECT_EQ(info.versionCode, 602);
    EXPECT_EQ(info.buildNumber, 25556);
    EXPECT_EQ(info.buildPhase, 0) << "a phase without leading digits converts to 0";
    EXPECT_STREQ(info.szProductVersion, "6.2");
    EXPECT_STREQ(info.szUnique, kUnique);
    EXPECT_STREQ(info.szOsName, "VOS");
}

// The numbers are converted like strtol. " 6x" skips the space and stops at x, giving 6. "3rc"
// gives phase 3 and "-2" keeps its sign. The minor is reduced modulo 100 before it is added, so 6
// and 123 give 600 + 23 = 623, not 723.
TEST_F(VersionRecords, SystemNumbersConvertLikeStrtol) {
    struct Case {
        const char *major;
        const char *minor;
        const char *phase;
        int versionCode;
        int buildPhase;
    } cases[] = {
        {" 6x", "2", "3rc", 602, 3},
        {"1", "0", "0", 100, 0},
        {"6", "123", "-2", 623, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.major) + "/" + c.minor);
        SystemVersionInfo info{};
        ASSERT_EQ(ReadSystem({{"unique", kUnique}},
                             ReleaseKeys(c.major, c.minor, "7000", "", c.phase), &info),
                  0);
        EXPECT_EQ(info.versionCode, c.versionCode);
        EXPECT_EQ(info.buildPhase, c.buildPhase);
    }
}

// A missing, empty or nine-character os_name falls back to VOS, while an eight-character name is
// kept. Eight characters is therefore the longest name accepted.
TEST_F(VersionRecords, SystemOsNameFallsBackToVos) {
    const Keys confs[] = {
        {{"unique", kUnique}},
        {{"unique", kUnique}, {"os_name", ""}},
        {{"unique", kUnique}, {"os_name", "ABCDEFGHI"}},
    };
    for (const Keys &conf : confs) {
        SystemVersionInfo info{};
        ASSERT_EQ(ReadSystem(conf, ReleaseKeys("6", "2", "7000"), &info), 0);
        EXPECT_STREQ(info.szOsName, "VOS");
    }
    SystemVersionInfo info{};
    ASSERT_EQ(ReadSystem({{"unique", kUnique}, {"os_name", "ABCDEFGH"}},
                         ReleaseKeys("6", "2", "7000"), &info),
              0);
    EXPECT_STREQ(info.szOsName, "ABCDEFGH");
}

// An absent, empty or 129-character unique fails with kCheckSystemUniqueMissing, and 128
// characters still passes. The syslog is cleared in each round so LoggedAs only matches that
// round's message. The expected message text is checked as it stands.
TEST_F(VersionRecords, SystemUniqueMissingIsCode8) {
    const Keys confs[] = {
        {},
        {{"unique", ""}},
        {{"unique", std::string(129, 'u')}},
    };
    for (const Keys &conf : confs) {
        testing_support::ClearSyslog();
        SystemVersionInfo info{};
        EXPECT_EQ(ReadSystem(conf, ReleaseKeys("6", "2", "7000"), &info),
                  updater::kCheckSystemUniqueMissing);
        EXPECT_TRUE(LoggedAs("updater_util", "fail to read company in " + confPath()));
    }
    SystemVersionInfo info{};
    EXPECT_EQ(ReadSystem({{"unique", std::string(128, 'u')}}, ReleaseKeys("6", "2", "7000"), &info),
              0);
    EXPECT_EQ(std::string(info.szUnique), std::string(128, 'u'));
}

// Each of the four VERSION keys is tried absent, empty and 17 characters long. Every variant must
// fail with kCheckSystemVersionBad and log that key's own message.
TEST_F(VersionRecords, SystemVersionKeysMissingAreCode6) {
    struct Case {
        const char *key;
        const char *message;
    } cases[] = {
        {"majorversion", "fail to read major version in "},
        {"minorversion", "fail to read minor version in "},
        {"buildphase", "fail to read buildphase in "},
        {"buildnumber", "fail to read buildnumber in "},
    };
    for (const Case &c : cases) {
        for (const char *bad : {"absent", "empty", "too long"}) {
            SCOPED_TRACE(std::string(c.key) + " " + bad);
            testing_support::ClearSyslog();
            Keys version;
            // The record is rebuilt from ReleaseKeys in each round. For "absent" neither branch
            // pushes the key, so it is simply dropped.
            for (const auto &[key, value] : ReleaseKeys("6", "2", "7000", "6.2")) {
                if (key != c.key) {
                    version.push_back({key, value});
                } else if (std::string(bad) == "empty") {
                    version.push_back({key, ""});
                } else if (std::string(bad) == "too long") {
                    version.push_back({key, std::string(17, '7')});
                }
            }
            SystemVersionInfo info{};
            EXPECT_EQ(ReadSystem({{"unique", kUnique}}, version, &info),
                      updater::kCheckSystemVersionBad);
            EXPECT_TRUE(LoggedAs("updater_util", c.message + versionPath()));
        }
    }
}

// The helper is bypassed here because the VERSION file is deleted after the root is written. The
// code starts at 0 to prove that the reader stores kCheckSystemVersionBad.
TEST_F(VersionRecords, SystemVersionFileMissingIsCode6) {
    SystemVersionInfo info{};
    checks_test::WriteSystemRoot(root(), {{"unique", kUnique}}, {});
    unlink(versionPath().c_str());
    int code = 0;
    EXPECT_EQ(ReadSystemVersion(root().c_str(), &info, &code), -1);
    EXPECT_EQ(code, updater::kCheckSystemVersionBad);
}

// All keys are present but the values are unusable: build 0, major 0, a non-numeric major or build
// (which converts to 0), and 0.99. The log lists build, major and minor in that order, so the
// expected text follows that order too.
TEST_F(VersionRecords, SystemInvalidNumbersAreCode6) {
    struct Case {
        const char *major;
        const char *minor;
        const char *build;
    } cases[] = {
        {"6", "2", "0"},   {"0", "2", "7000"},  {"abc", "2", "7000"},
        {"6", "2", "x12"}, {"0", "99", "7000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.major) + "." + c.minor + "-" + c.build);
        testing_support::ClearSyslog();
        SystemVersionInfo info{};
        EXPECT_EQ(ReadSystem({{"unique", kUnique}}, ReleaseKeys(c.major, c.minor, c.build), &info),
                  updater::kCheckSystemVersionBad);
        EXPECT_TRUE(LoggedAs("updater_util", "bad buildnumber or version of system in [" + root() +
                                                 "]: " + c.build + ", " + c.major + ", " +
                                                 c.minor));
    }
}

// A missing productversion is not an error and logs nothing. A 33-character value still succeeds,
// but it leaves the field empty and logs a message. The search text "porduct version" must match
// the logged spelling exactly.
TEST_F(VersionRecords, SystemProductVersionIsOptional) {
    SystemVersionInfo info{};
    ASSERT_EQ(ReadSystem({{"unique", kUnique}}, ReleaseKeys("6", "1", "7000"), &info), 0);
    EXPECT_STREQ(info.szProductVersion, "");
    EXPECT_TRUE(checks_test::SyslogWith("porduct version").empty());

    Keys version = ReleaseKeys("6", "1", "7000");
    version.push_back({"productversion", std::string(33, '9')});
    SystemVersionInfo tooLong{};
    ASSERT_EQ(ReadSystem({{"unique", kUnique}}, version, &tooLong), 0);
    EXPECT_STREQ(tooLong.szProductVersion, "");
    EXPECT_TRUE(LoggedAs("updater_util", "fail to read porduct version in " + versionPath()));
}

// A null argument to any of the three functions returns -1 without touching code, which stays at
// -99. The failure is logged as bad parameters.
TEST_F(VersionRecords, MissingArgumentsStoreNoCode) {
    SystemVersionInfo system{};
    PatchVersionInfo patch{};
    int code = -99;
    EXPECT_EQ(ReadSystemVersion(nullptr, &system, &code), -1);
    EXPECT_EQ(ReadSystemVersion("/", nullptr, &code), -1);
    EXPECT_EQ(ReadSystemVersion("/", &system, nullptr), -1);
    EXPECT_EQ(ReadPatchVersion(nullptr, &patch, &code), -1);
    EXPECT_EQ(ReadPatchVersion("/", nullptr, &code), -1);
    EXPECT_EQ(ReadPatchVersion("/", &patch, nullptr), -1);
    EXPECT_EQ(CheckUpgradeVersion(nullptr, &patch, 0, 0, &code), -1);
    EXPECT_EQ(CheckUpgradeVersion(&system, nullptr, 0, 0, &code), -1);
    EXPECT_EQ(CheckUpgradeVersion(&system, &patch, 0, 0, nullptr), -1);
    EXPECT_EQ(code, -99);
    checks_test::SyncSyslog();
    EXPECT_TRUE(LoggedAs("updater_util", "bad parameters"));
}

// extractSize holds a value above the 32-bit range, so the field takes 64-bit sizes. PatchKeys is
// given only the extract and package sizes, so the expected 20 and 30 are the ones it writes by
// itself. The unique is stored with its case unchanged.
TEST_F(VersionRecords, PatchRecordFields) {
    PatchVersionInfo info{};
    ASSERT_EQ(ReadPatch(checks_test::KeyValueText(checks_test::PatchKeys(
                            "vela_x86_64_VS920", ReleaseKeys("7", "1", "30000", "7.1", "2"),
                            123456789012LL, 1500)),
                        &info),
              0);
    EXPECT_STREQ(info.szUnique, "vela_x86_64_VS920");
    EXPECT_STREQ(info.szProductVersion, "7.1");
    EXPECT_EQ(info.major, 7);
    EXPECT_EQ(info.minor, 1);
    EXPECT_EQ(info.buildPhase, 2);
    EXPECT_EQ(info.buildNumber, 30000);
    EXPECT_EQ(info.versionCode, 701);
    EXPECT_EQ(info.extractSize, 123456789012LL);
    EXPECT_EQ(info.packageExtractSize, 1500);
    EXPECT_EQ(info.indexdbExtractSize, 20);
    EXPECT_EQ(info.velahdpackImgExtractSize, 30);
}

// Each case leaves a VERSION file that cannot be read: missing, empty, a directory, or mode 0244
// without the owner read bit. All four must give -1, kCheckPatchVersionBad and a message naming
// the file.
TEST_F(VersionRecords, PatchFileThatCannotBeReadIsCode7) {
    const std::string good = checks_test::KeyValueText(
        checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "30000", "7.0")));
    struct Case {
        const char *name;
        std::function<void()> make;
    } cases[] = {
        {"missing", [] {}},
        {"empty", [&] { WriteFile(patchPath(), ""); }},
        {"directory", [&] { std::filesystem::create_directories(patchPath()); }},
        {"no owner read bit",
         [&] {
             WriteFile(patchPath(), good);
             chmod(patchPath().c_str(), 0244);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The update directory is removed and rebuilt before each case, so a directory or file
        // left by an earlier case cannot affect the next one.
        testing_support::RemoveTree(patchDir());
        std::filesystem::create_directories(patchDir());
        testing_support::ClearSyslog();
        c.make();
        PatchVersionInfo info{};
        int code = 0;
        EXPECT_EQ(ReadPatchVersion(patchDir().c_str(), &info, &code), -1);
        EXPECT_EQ(code, updater::kCheckPatchVersionBad);
        checks_test::SyncSyslog();
        EXPECT_TRUE(LoggedAs("updater_util", "the file [" + patchPath() + "]"));
    }
}

// An empty or removed unique fails with kCheckPatchUniqueMissing but, unlike the system side, logs
// no updater_util line at all. The test assumes the unique is the first key PatchKeys returns,
// since it erases or edits keys[0].
TEST_F(VersionRecords, PatchWithoutUniqueIsCode9WithoutMessage) {
    const char *uniques[] = {"", nullptr};
    for (const char *unique : uniques) {
        testing_support::ClearSyslog();
        Keys keys = checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "30000"));
        if (unique == nullptr) {
            keys.erase(keys.begin());
        } else {
            keys[0].second = unique;
        }
        PatchVersionInfo info{};
        EXPECT_EQ(ReadPatch(checks_test::KeyValueText(keys), &info),
                  updater::kCheckPatchUniqueMissing);
        for (const auto &line : testing_support::SyslogLines()) {
            EXPECT_EQ(line.text.find("updater_util:"), std::string::npos) << line.text;
        }
    }
}

// Dropping any one of these eight keys gives kCheckPatchVersionBad and that key's own message, so
// the four size keys are as mandatory as the version numbers.
TEST_F(VersionRecords, PatchKeysMissingAreCode7) {
    struct Case {
        const char *key;
        const char *message;
    } cases[] = {
        {"majorversion", "Fail to read new major version"},
        {"minorversion", "Fail to read new minor version"},
        {"buildphase", "Fail to read new build phase"},
        {"buildnumber", "Fail to read new build number"},
        {"extractsize", "Fail to get patch size"},
        {"packageextractsize", "Fail to get package size"},
        {"indexdbextractsize", "Fail to get indexdb size"},
        {"velahdpackimgextractsize", "Fail to get velahdpack size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        testing_support::ClearSyslog();
        Keys keys;
        for (const auto &pair : checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "30000"))) {
            if (pair.first != c.key) {
                keys.push_back(pair);
            }
        }
        PatchVersionInfo info{};
        EXPECT_EQ(ReadPatch(checks_test::KeyValueText(keys), &info),
                  updater::kCheckPatchVersionBad);
        EXPECT_TRUE(LoggedAs("updater_util", c.message));
    }
}

// A value that overflows its buffer is treated like a missing key. An overlong unique therefore
// yields the unique-missing code, and an overlong number yields the version-bad code.
TEST_F(VersionRecords, PatchValuesLongerThanTheirBuffersAreMissing) {
    struct Case {
        const char *key;
        size_t length;  // one more than the buffer takes with its terminator
        int code;
    } cases[] = {
        {"unique", 129, updater::kCheckPatchUniqueMissing},
        {"majorversion", 5, updater::kCheckPatchVersionBad},
        {"buildnumber", 9, updater::kCheckPatchVersionBad},
        {"extractsize", 128, updater::kCheckPatchVersionBad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        Keys keys = checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "30000"));
        for (auto &pair : keys) {
            if (pair.first == c.key) {
                pair.second = std::string(c.length, '1');
            }
        }
        PatchVersionInfo info{};
        EXPECT_EQ(ReadPatch(checks_test::KeyValueText(keys), &info), c.code);
    }
}

// A build of 0 is refused, and the message lists build, major and minor as "0, 7, 0". A
// non-numeric major fails with the same code.
TEST_F(VersionRecords, PatchInvalidNumbersAreCode7) {
    PatchVersionInfo info{};
    EXPECT_EQ(ReadPatch(checks_test::KeyValueText(
                            checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "0"))),
                        &info),
              updater::kCheckPatchVersionBad);
    EXPECT_TRUE(LoggedAs("updater_util",
                         "bad buildnumber or version of patch in [" + patchPath() + "]: 0, 7, 0"));
    PatchVersionInfo nonNumeric{};
    EXPECT_EQ(ReadPatch(checks_test::KeyValueText(
                            checks_test::PatchKeys(kUnique, ReleaseKeys("seven", "0", "30000"))),
                        &nonNumeric),
              updater::kCheckPatchVersionBad);
}

// Sizes are outside input: a negative one, or one that the capacity arithmetic (the sum of all
// four plus head room, twice one of them) cannot take, makes the record invalid instead of
// wrapping to a size that fits.
TEST_F(VersionRecords, PatchSizesOutOfRangeAreCode7) {
    // These are the values one above and exactly at kMaxExtractSizeKib. The limit itself is
    // accepted, and one past it is refused.
    const std::string tooLarge = std::to_string(updater::kMaxExtractSizeKib + 1);
    const std::string largest = std::to_string(updater::kMaxExtractSizeKib);
    const struct {
        const char *key;
        std::string value;
        int code;
    } cases[] = {
        {"packageextractsize", "9223372036854775807", updater::kCheckPatchVersionBad},
        {"packageextractsize", "4611686018427387904", updater::kCheckPatchVersionBad},  // 2^62
        {"extractsize", "99999999999999999999", updater::kCheckPatchVersionBad},        // saturates
        {"extractsize", "-1", updater::kCheckPatchVersionBad},
        {"indexdbextractsize", "-9223372036854775808", updater::kCheckPatchVersionBad},
        {"velahdpackimgextractsize", tooLarge, updater::kCheckPatchVersionBad},
        {"extractsize", largest, 0},
        {"packageextractsize", "0", 0},
    };
    // The syslog is not cleared inside this loop, so the message checked after it can come from
    // the first case, whose value is the largest 64-bit number.
    for (const auto &c : cases) {
        Keys keys = checks_test::PatchKeys(kUnique, ReleaseKeys("7", "0", "30000"));
        for (auto &[key, value] : keys) {
            if (key == c.key) {
                value = c.value;
            }
        }
        PatchVersionInfo info{};
        EXPECT_EQ(ReadPatch(checks_test::KeyValueText(keys), &info), c.code)
            << c.key << "=" << c.value;
    }
    EXPECT_TRUE(LoggedAs(
        "updater_util", "bad extract size of patch in [" + patchPath() + "]: 9223372036854775807"));
}

// The records of a system and an update of the given version code and build numbers.
SystemVersionInfo System(int major, int minor, int build, const char *productVersion = "") {
    // This uses the reader's versionCode formula, so a record built here compares the way a record
    // read from disk would. Build phase and sizes stay 0.
    SystemVersionInfo info{};
    info.major = major;
    info.minor = minor;
    info.versionCode = major * 100 + minor % 100;
    info.buildNumber = build;
    snprintf(info.szProductVersion, sizeof(info.szProductVersion), "%s", productVersion);
    snprintf(info.szUnique, sizeof(info.szUnique), "%s", kUnique);
    snprintf(info.szOsName, sizeof(info.szOsName), "VOS");
    return info;
}

// The sizes are left at 0, since CheckUpgradeVersion is only given versions, build numbers and the
// product version here.
PatchVersionInfo Patch(int major, int minor, int build, const char *productVersion = "7.0") {
    PatchVersionInfo info{};
    info.major = major;
    info.minor = minor;
    info.versionCode = major * 100 + minor % 100;
    info.buildNumber = build;
    snprintf(info.szProductVersion, sizeof(info.szProductVersion), "%s", productVersion);
    snprintf(info.szUnique, sizeof(info.szUnique), "%s", kUnique);
    return info;
}

using UpgradeRules = VersionRecords;

// A major below 2 on the system side, the update side or both gives kCheckMajorTooOld. This
// happens even with both flags set to 1, so neither flag skips this check.
TEST_F(UpgradeRules, MajorBelowTwoOnEitherSideIsCode13) {
    struct Case {
        int systemMajor;
        int patchMajor;
    } cases[] = {{1, 7}, {6, 1}, {0, 0}};
    for (const Case &c : cases) {
        testing_support::ClearSyslog();
        SystemVersionInfo system = System(c.systemMajor, 0, 30000);
        PatchVersionInfo patch = Patch(c.patchMajor, 0, 30001);
        int code = 0;
        EXPECT_EQ(CheckUpgradeVersion(&system, &patch, 1, 1, &code), -1);
        EXPECT_EQ(code, updater::kCheckMajorTooOld);
        checks_test::SyncSyslog();
        EXPECT_TRUE(
            LoggedAs("updater_util", "orgMajorVersion=" + std::to_string(c.systemMajor) +
                                         ", patch version: " + std::to_string(c.patchMajor)));
    }
}

// Each case maps a system version and build to the release it must install first. The rule changes
// at build boundaries: 5.0 build 5564 needs 5.2-5565, while build 5565 needs 6.0-7321. 4.99 has
// versionCode 499 and falls with 4.3. The message file is deleted each round so ReadFile sees only
// that round's extramsg line.
TEST_F(UpgradeRules, OldBuildsNeedTheirIntermediateRelease) {
    struct Case {
        int major;
        int minor;
        int build;
        const char *text;
    } cases[] = {
        {2, 0, 1000, "Please upgrade to VOS 2.1 first."},
        {2, 1, 1000, "Please upgrade to VOS 4.3 first."},
        {4, 2, 3000, "Please upgrade to VOS 4.3 first."},
        {4, 3, 3000, "Please upgrade to VOS 5.0 first."},
        {4, 99, 3000, "Please upgrade to VOS 5.0 first."},
        {5, 0, 5564, "Please upgrade to VOS 5.2-5565 first."},
        {5, 0, 5565, "Please upgrade to VOS 6.0-7321 first."},
        {6, 0, 7320, "Please upgrade to VOS 6.0-7321 first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + std::string(" for build ") + std::to_string(c.build));
        testing_support::ClearSyslog();
        unlink(updater::kMessageFile);
        SystemVersionInfo system = System(c.major, c.minor, c.build);
        PatchVersionInfo patch = Patch(7, 0, 40000);
        int code = 0;
        EXPECT_EQ(CheckUpgradeVersion(&system, &patch, 0, 1, &code), -1);
        EXPECT_EQ(code, updater::kCheckIntermediateRequired);
        EXPECT_EQ(ReadFile(updater::kMessageFile), std::string("extramsg=\"") + c.text + "\"\n");
        checks_test::SyncSyslog();
        EXPECT_TRUE(
            LoggedAs("updater_util", "orgVOSVersion=" + std::to_string(system.versionCode)));
    }
    // No case in the table writes the update log, because refused upgrades record no version
    // change.
    EXPECT_FALSE(testing_support::PathExists(updater::kUpdateLogFile));
}

// 6.0 build 7321 passes with no message file, while build 7320 in the table above still needs
// 6.0-7321.
TEST_F(UpgradeRules, Build7321IsJudgedOnlyByItsBuildNumber) {
    SystemVersionInfo system = System(6, 0, 7321);
    PatchVersionInfo patch = Patch(7, 0, 7322);
    int code = 0;
    EXPECT_EQ(CheckUpgradeVersion(&system, &patch, 0, 0, &code), 0);
    EXPECT_FALSE(testing_support::PathExists(updater::kMessageFile));
}

// The fourth argument is 1 here. 5.0 build 5000 would otherwise need an intermediate release, and
// the equal build numbers would also be accepted under this flag.
TEST_F(UpgradeRules, NetworkInstallSkipsTheUpgradePath) {
    SystemVersionInfo system = System(5, 0, 5000);
    PatchVersionInfo patch = Patch(7, 0, 5000);
    int code = 0;
    EXPECT_EQ(CheckUpgradeVersion(&system, &patch, 1, 0, &code), 0);
    EXPECT_FALSE(testing_support::PathExists(updater::kMessageFile));
}

// Without flags the update's build must be strictly higher. networkInstall or allowSameBuild also
// let an equal build through, but an older build is refused in every combination with
// kCheckBuildNotNewer. The build comparison is logged whether the check passes or fails.
TEST_F(UpgradeRules, BuildNumberMustBeNewer) {
    struct Case {
        int systemBuild;
        int patchBuild;
        int networkInstall;
        int allowSameBuild;
        int result;
    } cases[] = {
        {30000, 30001, 0, 0, 0},  {30000, 30000, 0, 0, -1}, {30000, 30000, 1, 0, 0},
        {30000, 30000, 0, 1, 0},  {30000, 30000, 1, 1, 0},  {30000, 29999, 1, 1, -1},
        {30000, 29999, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.systemBuild) + " -> " + std::to_string(c.patchBuild) +
                     " flags " + std::to_string(c.networkInstall) +
                     std::to_string(c.allowSameBuild));
        testing_support::ClearSyslog();
        SystemVersionInfo system = System(6, 2, c.systemBuild);
        PatchVersionInfo patch = Patch(7, 0, c.patchBuild);
        int code = 0;
        EXPECT_EQ(CheckUpgradeVersion(&system, &patch, c.networkInstall, c.allowSameBuild, &code),
                  c.result);
        EXPECT_EQ(code, c.result == 0 ? 0 : updater::kCheckBuildNotNewer);
        checks_test::SyncSyslog();
        EXPECT_TRUE(
            LoggedAs("updater_util", "orgBuildNumber = " + std::to_string(c.systemBuild) +
                                         ", newBuildNumber=" + std::to_string(c.patchBuild)));
    }
}

// The event texts of the update log, time stamps cut off.
std::vector<std::string> UpdateLogEvents() {
    std::vector<std::string> events;
    std::istringstream in(ReadFile(updater::kUpdateLogFile));
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        events.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return events;
}

// With a product version the text is that version plus the build, as in 6.2.25556. With an empty
// product version it is built from the numbers, as in 6.1.0.7000. Both calls append to the same
// log, so two lines are expected in call order.
TEST_F(UpgradeRules, AcceptedUpdateLogsTheVersionChange) {
    SystemVersionInfo named = System(6, 2, 25556, "6.2");
    PatchVersionInfo patch = Patch(7, 0, 30000, "7.0");
    int code = 0;
    ASSERT_EQ(CheckUpgradeVersion(&named, &patch, 0, 0, &code), 0);

    SystemVersionInfo numeric = System(6, 1, 7000);
    ASSERT_EQ(CheckUpgradeVersion(&numeric, &patch, 1, 1, &code), 0);

    const std::vector<std::string> expected = {
        "Upgrade from version 6.2.25556 to version 7.0.30000",
        "Upgrade from version 6.1.0.7000 to version 7.0.30000",
    };
    EXPECT_EQ(UpdateLogEvents(), expected);
}

// Equal builds without flags are refused, and nothing is written to the update log.
TEST_F(UpgradeRules, RefusalLogsNoVersionChange) {
    SystemVersionInfo system = System(6, 2, 30000, "6.2");
    PatchVersionInfo patch = Patch(7, 0, 30000);
    int code = 0;
    ASSERT_EQ(CheckUpgradeVersion(&system, &patch, 0, 0, &code), -1);
    EXPECT_FALSE(testing_support::PathExists(updater::kUpdateLogFile));
}

// The message file path is made a directory so writing the extra message fails. 6.0 build 7000
// needs an intermediate release, and the code stays kCheckIntermediateRequired despite the failed
// write. Exactly one syslog line reports the failure, and it must start with the updater_util
// prefix; rfind at position 0 tests that prefix.
TEST_F(UpgradeRules, FailedMessageWriteKeepsCode20) {
    std::filesystem::create_directories(updater::kMessageFile);
    SystemVersionInfo system = System(6, 0, 7000);
    PatchVersionInfo patch = Patch(7, 0, 40000);
    int code = 0;
    EXPECT_EQ(CheckUpgradeVersion(&system, &patch, 0, 0, &code), -1);
    EXPECT_EQ(code, updater::kCheckIntermediateRequired);
    checks_test::SyncSyslog();
    const auto lines = checks_test::SyslogWith("Failed to VLIBCFileSetKeyValue[0x");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("updater_util:", 0), 0u) << lines[0];
}

// The arguments are the version code and the build. From build 7321 on, no release is required
// whatever the version code, so even 200 gives null. 600 with 7320 gives "6.0-7321", and 500 with
// 5564 gives "5.2-5565".
TEST(RequiredIntermediateRelease, NoneAfterBuild7320) {
    EXPECT_EQ(RequiredIntermediateRelease(600, 7321), nullptr);
    EXPECT_EQ(RequiredIntermediateRelease(200, 7321), nullptr);
    const REQUIRED_RELEASE *release = RequiredIntermediateRelease(600, 7320);
    ASSERT_NE(release, nullptr);
    EXPECT_STREQ(release->szRelease, "6.0-7321");
    release = RequiredIntermediateRelease(500, 5564);
    ASSERT_NE(release, nullptr);
    EXPECT_STREQ(release->szRelease, "5.2-5565");
}

}  // namespace
