// Installs and removes the sandbox's stand-ins for outside programs.
#include "support/stand_in.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

#include "support/appliance.h"

namespace testing_support {

namespace fs = std::filesystem;

ScopedStandIn::ScopedStandIn(const std::string &script, const std::string &target)
    : target_(target), state_("/run/appliance/" + fs::path(script).filename().string()) {
    if (PathExists(target_)) {
        original_ = ReadFile(target_);
    }
    // Walks up from the target's directory while it is missing. The last directory assigned is the
    // highest missing one, and it stays empty when the parent already exists.
    for (fs::path dir = fs::path(target_).parent_path(); !PathExists(dir);
         dir = dir.parent_path()) {
        createdTop_ = dir;
    }
    RemoveTree(state_);
    std::error_code error;
    fs::create_directories(state_, error);
    fs::create_directories(fs::path(target_).parent_path(), error);
    // A relative script name is taken from the sandbox source directory.
    const std::string source =
        script.front() == '/' ? script : std::string(APPLIANCE_SANDBOX_SOURCE_DIR) + "/" + script;
    fs::copy_file(source, target_, fs::copy_options::overwrite_existing, error);
    // Installed only when the copy succeeded and the copy could be made executable.
    installed_ = !error && chmod(target_.c_str(), 0755) == 0;
    if (!installed_) {
        ADD_FAILURE() << "cannot install the " << script << " stand-in: " << error.message();
    }
}

// The original comes back as a fresh file with mode 0755, whatever mode it had before.
ScopedStandIn::~ScopedStandIn() {
    RemoveTree(target_);
    if (original_) {
        WriteFile(target_, *original_);
        chmod(target_.c_str(), 0755);
    }
    if (!createdTop_.empty()) {
        // Removes the highest directory made for the target together with everything under it.
        RemoveTree(createdTop_);
    }
    RemoveTree(state_);
}

void ScopedStandIn::Set(const std::string &name, const std::string &content) const {
    WriteFile(state_ + "/" + name, content);
}

void ScopedStandIn::Unset(const std::string &name) const {
    RemoveTree(state_ + "/" + name);
}

std::vector<std::string> ScopedStandIn::Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(state_ + "/calls"));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

ScopedHiddenProgram::ScopedHiddenProgram(std::string path) : path_(std::move(path)) {
    // Renamed to <path>.hidden in the same directory. The destructor renames it back only when
    // this succeeded.
    hidden_ = rename(path_.c_str(), (path_ + ".hidden").c_str()) == 0;
    if (!hidden_) {
        ADD_FAILURE() << "cannot hide " << path_;
    }
}

ScopedHiddenProgram::~ScopedHiddenProgram() {
    if (hidden_) {
        rename((path_ + ".hidden").c_str(), path_.c_str());
    }
}

}  // namespace testing_support
