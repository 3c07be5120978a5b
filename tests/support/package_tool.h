// The package-tool stand-in, installed as /usr/vela/bin/velapkg inside the appliance sandbox for
// the life of the fixture; it answers "version <id>" from configured packages and records every
// call.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ScopedVelapkg {
  public:
    ScopedVelapkg();
    ~ScopedVelapkg();
    ScopedVelapkg(const ScopedVelapkg &) = delete;
    ScopedVelapkg &operator=(const ScopedVelapkg &) = delete;

    bool ok() const { return installed_; }
    // "velapkg version <id>" prints `version` and exits with 0 from now on.
    void SetInstalled(const std::string &id, const std::string &version = "1.0-0001\n");
    // The argument lines of every call so far.
    std::vector<std::string> Calls() const;

  private:
    std::optional<std::string> original_;
    std::string createdTop_;  // the highest directory made for the tool, if any
    bool installed_ = false;
};

}  // namespace testing_support
