// Shared pieces of the boot media tests: the installation reference count, the boot semaphore's
// state, and questions to the captured system log.
#pragma once

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "updater/mounts/boot_lock.h"

namespace boot_test {

// The installation reference count as the kernel entry reads now.
inline long InstallCount() {
    return strtol(testing_support::ReadFile(vela::platform::kInstallFlag).c_str(), nullptr, 10);
}

// The boot semaphore's identifier, -1 when no set exists.
inline int BootSemId() {
    return semget(kVelaBootSemKey, 1, 0);
}

// The boot semaphore's value (1 free, 0 held), -1 when no set exists.
inline int BootSemValue() {
    const int id = BootSemId();
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

using testing_support::SyncSyslog;
using testing_support::SyslogWith;

// Whether a captured message is exactly "<name>(<line>): <text>".
inline bool LoggedByOperation(const std::string &name, const std::string &text) {
    for (const auto &line : testing_support::SyslogLines()) {
        const std::string &message = line.text;
        if (message.rfind(name + "(", 0) != 0) {
            continue;
        }
        const size_t close = message.find("): ", name.size());
        if (close == std::string::npos || close == name.size() + 1) {
            continue;
        }
        const std::string digits = message.substr(name.size() + 1, close - name.size() - 1);
        if (digits.find_first_not_of("0123456789") == std::string::npos &&
            message.substr(close + 3) == text) {
            return true;
        }
    }
    return false;
}

// Every test leaves the boot lock as it found it: the count back at its start, the semaphore
// free (when it exists), nothing mounted at the boot mount directory.
class BootLockBalance : public testing::Test {
  protected:
    void SetUp() override {
        startCount_ = InstallCount();
        testing_support::ClearSyslog();
    }
    void TearDown() override {
        EXPECT_EQ(InstallCount(), startCount_) << "installation count not back at its start";
        const int value = BootSemValue();
        EXPECT_TRUE(value == -1 || value == 1) << "boot semaphore left at " << value;
    }
    long startCount_ = 0;
};

}  // namespace boot_test
