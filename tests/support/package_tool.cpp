// The package-tool stand-in: installed over /usr/vela/bin/velapkg, configured through its state
// directory, and removed (with the directories made for it) when the fixture ends.
#include "support/package_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/appliance.h"
#include "vlib_programs.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr const char *kVelapkgPath = vela::program::kVelapkg;
constexpr char kVelapkgState[] = "/run/appliance/velapkg";

// The highest missing directory above `path`, empty when its parent exists.
std::string HighestMissingParent(const fs::path &path) {
    std::error_code error;
    fs::path top;
    for (fs::path dir = path.parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        if (fs::exists(dir, error)) {
            break;
        }
        top = dir;
    }
    return top.string();
}

}  // namespace

ScopedVelapkg::ScopedVelapkg() {
    if (PathExists(kVelapkgPath)) {
        original_ = ReadFile(kVelapkgPath);
    }
    createdTop_ = HighestMissingParent(kVelapkgPath);
    RemoveTree(kVelapkgState);
    std::error_code error;
    fs::create_directories(std::string(kVelapkgState) + "/installed", error);
    fs::create_directories(fs::path(kVelapkgPath).parent_path(), error);
    fs::copy_file(std::string(APPLIANCE_SANDBOX_SOURCE_DIR) + "/velapkg", kVelapkgPath,
                  fs::copy_options::overwrite_existing, error);
    installed_ = !error && chmod(kVelapkgPath, 0755) == 0;
    if (!installed_) {
        ADD_FAILURE() << "cannot install the velapkg stand-in: " << error.message();
    }
}

ScopedVelapkg::~ScopedVelapkg() {
    RemoveTree(kVelapkgPath);
    if (original_) {
        WriteFile(kVelapkgPath, *original_);
        chmod(kVelapkgPath, 0755);
    }
    if (!createdTop_.empty()) {
        // Only directories left empty go: others may have put files there meanwhile.
        for (fs::path dir = fs::path(kVelapkgPath).parent_path();
             rmdir(dir.c_str()) == 0 && dir != createdTop_; dir = dir.parent_path()) {
        }
    }
    RemoveTree(kVelapkgState);
}

void ScopedVelapkg::SetInstalled(const std::string &id, const std::string &version) {
    WriteFile(std::string(kVelapkgState) + "/installed/" + id, version);
}

std::vector<std::string> ScopedVelapkg::Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(std::string(kVelapkgState) + "/calls"));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

}  // namespace testing_support
