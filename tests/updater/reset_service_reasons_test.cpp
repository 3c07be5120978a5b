// After a failed update on build 7135 the "vos-upgrade" reason leaves the `custom` lists of the
// package services, and nothing else changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "updater/post_update.h"
#include "vlib_servicecfg.h"
#include "vlib_szlist.h"

using testing_support::WriteFile;

namespace {

constexpr char kBaseDir[] = "/usr/vela/etc/velaservice.d";
constexpr char kRuntimeDir[] = "/run/velaservice/service";

// One service config: is_package is written as yes or no from package, and custom becomes the JSON
// array of its items.
struct Service {
    const char *name;
    bool package;
    std::vector<std::string> custom;
};

class ResetServiceReasonsTest : public ::testing::Test {
  protected:
    // Both service trees are emptied and rebuilt so no config from an earlier test remains;
    // pkgphotos, for example, gets "custom": ["vos-upgrade", "other"].
    void SetUp() override {
        testing_support::ClearSyslog();
        testing_support::RemoveTree(kBaseDir);
        testing_support::RemoveTree(kRuntimeDir);
        std::filesystem::create_directories(kBaseDir);
        std::filesystem::create_directories(kRuntimeDir);
        for (const Service &service : services_) {
            std::string custom;
            for (const std::string &item : service.custom) {
                // The first item opens with a bare quote, later ones with a comma and a space.
                custom += (custom.empty() ? "\"" : ", \"") + item + "\"";
            }
            WriteFile(
                std::string(kBaseDir) + "/" + service.name + ".cfg",
                std::string("{\"auto_start\": \"yes\", \"init_job_map\": {\"upstart\": [\"job\"]}, "
                            "\"is_package\": \"") +
                    (service.package ? "yes" : "no") + "\", \"custom\": [" + custom + "]}\n");
        }
    }
    void TearDown() override {
        testing_support::RemoveTree(kBaseDir);
        testing_support::RemoveTree(kRuntimeDir);
    }

    // Reads the custom list back through the service-config library; a failed read gives an empty
    // vector, and the list is freed either way.
    static std::vector<std::string> Custom(const char *name) {
        VLIBSzList *list = VLIBCSzListAlloc(1024);
        std::vector<std::string> items;
        if (VELAServiceCfgConfigInfoGet(name, VELA_SERVICE_INFO_CUSTOM, &list) == 0) {
            items = testing_support::Items(list);
        }
        VLIBCSzListFree(list);
        return items;
    }

    void SetBuild(const std::string &build) {
        WriteFile(updater::kSystemVersionFile, "buildnumber=\"" + build + "\"\n");
    }

    // Two package services, one with the reason and one without, and a non-package service with
    // it, so the test can tell a package-only removal from a removal everywhere.
    const std::vector<Service> services_ = {
        {"pkgphotos", true, {"vos-upgrade", "other"}},
        {"pkgnotes", true, {"other"}},
        {"smbd", false, {"vos-upgrade"}},
    };
    // Puts the system version file back after each test, since SetBuild overwrites it.
    testing_support::ScopedFileRestore version_{updater::kSystemVersionFile};
};

TEST_F(ResetServiceReasonsTest, Build7135TakesTheReasonOutOfPackageServicesOnly) {
    SetBuild("7135");
    ResetServiceReasons();
    EXPECT_EQ(Custom("pkgphotos"), std::vector<std::string>{"other"});
    EXPECT_EQ(Custom("pkgnotes"), std::vector<std::string>{"other"});
    EXPECT_EQ(Custom("smbd"), std::vector<std::string>{"vos-upgrade"});
    checks_test::SyncSyslog();
    EXPECT_TRUE(checks_test::LoggedAs("updater", "Start reset reason for v.7135 "));
}

TEST_F(ResetServiceReasonsTest, OtherBuildsChangeNothing) {
    // 7136 is the next build, 71350 starts with 7135, and 25556 is unrelated, so only a
    // whole-value match of 7135 triggers the reset. The syslog is cleared each round so each check
    // sees only its own build's line.
    for (const char *build : {"7136", "71350", "25556"}) {
        SCOPED_TRACE(build);
        testing_support::ClearSyslog();
        SetBuild(build);
        ResetServiceReasons();
        EXPECT_EQ(Custom("pkgphotos"), (std::vector<std::string>{"vos-upgrade", "other"}));
        checks_test::SyncSyslog();
        EXPECT_TRUE(checks_test::LoggedAs(
            "updater", std::string("No need to reset reason for v.") + build + " "));
    }
}

}  // namespace
