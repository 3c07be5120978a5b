// Shared pieces of the checks' tests: version records on disk, and questions to the captured
// system log.
#pragma once

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "updater/checks/package_size.h"
#include "updater/status/status_channels.h"
#include "updater/versions/version_records.h"

namespace checks_test {

// Lines of a key-value file, written in the given order.
using Keys = std::vector<std::pair<std::string, std::string>>;

inline std::string KeyValueText(const Keys &keys) {
    std::string text;
    for (const auto &[key, value] : keys) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

// The version keys of a release: major.minor, build phase, product version and build number.
inline Keys ReleaseKeys(const std::string &major, const std::string &minor,
                        const std::string &buildNumber, const std::string &productVersion = "",
                        const std::string &buildPhase = "0") {
    Keys keys = {{"majorversion", major}, {"minorversion", minor}, {"buildphase", buildPhase}};
    if (!productVersion.empty()) {
        keys.push_back({"productversion", productVersion});
    }
    keys.push_back({"buildnumber", buildNumber});
    return keys;
}

// The keys of an update's VERSION: the release keys, `unique` and the four extract sizes.
inline Keys PatchKeys(const std::string &unique, const Keys &release, long long extractSize = 1000,
                      long long packageSize = 100) {
    Keys keys = {{"unique", unique}};
    keys.insert(keys.end(), release.begin(), release.end());
    keys.push_back({"extractsize", std::to_string(extractSize)});
    keys.push_back({"packageextractsize", std::to_string(packageSize)});
    keys.push_back({"indexdbextractsize", "20"});
    keys.push_back({"velahdpackimgextractsize", "30"});
    return keys;
}

// Writes a system root: <root>/etc.defaults/velainfo.conf and <root>/etc.defaults/VERSION.
inline void WriteSystemRoot(const std::string &root, const Keys &conf, const Keys &version) {
    std::filesystem::create_directories(root + "/etc.defaults");
    testing_support::WriteFile(root + "/etc.defaults/velainfo.conf", KeyValueText(conf));
    testing_support::WriteFile(root + "/etc.defaults/VERSION", KeyValueText(version));
}

using testing_support::SyncSyslog;
using testing_support::SyslogWith;

// Whether a message begins with "<unit>:<line> " and ends with `text`.
inline bool LoggedAs(const std::string &unit, const std::string &text) {
    for (const auto &line : testing_support::SyslogLines()) {
        const std::string &message = line.text;
        if (message.rfind(unit + ":", 0) != 0 || message.size() < text.size() ||
            message.compare(message.size() - text.size(), text.size(), text) != 0) {
            continue;
        }
        const std::string middle = message.substr(unit.size() + 1);
        size_t digits = 0;
        while (digits < middle.size() && isdigit(static_cast<unsigned char>(middle[digits]))) {
            ++digits;
        }
        if (digits > 0 && middle.substr(digits) == " " + text) {
            return true;
        }
    }
    return false;
}

// CheckPackageSize as an update run (not a dry run) calls it, for the update in `updateDir`, with
// the version records read afresh.
inline int CheckPackageSizeIn(const std::string &updateDir, int networkInstall,
                              PatchVersionInfo *patch) {
    updater::StatusChannels channels;
    updater::VersionRecords versions(updateDir);
    return CheckPackageSize(networkInstall, patch, channels, versions);
}

}  // namespace checks_test
