// Shared pieces of the hooks' tests: questions to the captured system log, the running system's
// build number, and the markers of a running high-availability pair.
#pragma once

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/hooks/updater_hook.h"
#include "vlib_ha.h"

namespace hooks_test {

// Waits until every message sent so far (by this process or by children that have ended) has been
// captured: the receiver takes them in order, so a marker sent now arrives after them.
inline void SyncSyslog() {
    static int serial = 0;
    const std::string marker = "hooks-test-sync-" + std::to_string(++serial);
    syslog(LOG_DEBUG, "%s", marker.c_str());
    EXPECT_TRUE(testing_support::WaitForSyslog(marker));
}

// Forgets every message captured so far, including those still on their way.
inline void ClearLog() {
    SyncSyslog();
    testing_support::ClearSyslog();
}

// How many captured messages contain `fragment`.
inline int CountLogged(const std::string &fragment) {
    SyncSyslog();
    int count = 0;
    for (const auto &line : testing_support::SyslogLines()) {
        count += line.text.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Whether a message reading exactly `text` (after any "%s:%d " prefix) was captured, and at which
// priority (-1: none).
inline int LoggedPriority(const std::string &text) {
    SyncSyslog();
    for (const auto &line : testing_support::SyslogLines()) {
        const size_t at = line.text.rfind(text);
        if (at != std::string::npos && at + text.size() == line.text.size() &&
            (at == 0 || line.text[at - 1] == ' ')) {
            return line.priority & LOG_PRIMASK;
        }
    }
    return -1;
}

// The running system's VERSION with `buildNumber` (no key at all when empty), put back afterwards.
class ScopedBuildNumber {
  public:
    explicit ScopedBuildNumber(const std::string &buildNumber)
        : restore_(updater::kSystemVersionFile) {
        std::string text = "majorversion=\"6\"\nminorversion=\"1\"\n";
        if (!buildNumber.empty()) {
            text += "buildnumber=\"" + buildNumber + "\"\n";
        }
        testing_support::WriteFile(updater::kSystemVersionFile, text);
    }

  private:
    testing_support::ScopedFileRestore restore_;
};

// Markers of a running pair in which this node is active; removed afterwards.
class ScopedActiveHaNode {
  public:
    ScopedActiveHaNode() {
        testing_support::WriteFile(kHaRunningMarker, "");
        testing_support::WriteFile(kHaRoleActiveMarker, "");
    }
    ~ScopedActiveHaNode() {
        testing_support::RemoveTree(kHaRunningMarker);
        testing_support::RemoveTree(kHaRoleActiveMarker);
    }
    ScopedActiveHaNode(const ScopedActiveHaNode &) = delete;
    ScopedActiveHaNode &operator=(const ScopedActiveHaNode &) = delete;
};

}  // namespace hooks_test
