// A program of the machine replaced by a shell-script stand-in for the life of the object; the
// original (with its mode) is put back afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/appliance.h"

namespace updater_test {

class ProgramStandIn {
  public:
    ProgramStandIn(std::string path, const std::string &script)
        : path_(std::move(path)), saved_(path_ + ".before-test") {
        moved_ = rename(path_.c_str(), saved_.c_str()) == 0;
        testing_support::WriteFile(path_, script);
        chmod(path_.c_str(), 0755);
    }
    ~ProgramStandIn() {
        unlink(path_.c_str());
        if (moved_) {
            rename(saved_.c_str(), path_.c_str());
        }
    }
    ProgramStandIn(const ProgramStandIn &) = delete;
    ProgramStandIn &operator=(const ProgramStandIn &) = delete;

  private:
    std::string path_;
    std::string saved_;
    bool moved_ = false;
};

}  // namespace updater_test
