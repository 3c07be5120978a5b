// Stand-ins for outside programs inside the appliance sandbox: a script of tests/sandbox (or
// another program of the sandbox) installed over the program's real path for the life of an
// object, with its state directory under /run/appliance, both undone (the original program put
// back) when the object goes away.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ScopedStandIn {
  public:
    // Installs tests/sandbox/`script`, or the program at `script` when it is an absolute path,
    // at `target` (missing directories are made) with a fresh state directory
    // /run/appliance/<last component of `script`>.
    ScopedStandIn(const std::string &script, const std::string &target);
    ~ScopedStandIn();
    ScopedStandIn(const ScopedStandIn &) = delete;
    ScopedStandIn &operator=(const ScopedStandIn &) = delete;

    bool ok() const { return installed_; }
    // Writes `content` into the state file `name`.
    void Set(const std::string &name, const std::string &content) const;
    // Removes the state file `name`.
    void Unset(const std::string &name) const;
    // The lines of the state file "calls".
    std::vector<std::string> Calls() const;

  private:
    std::string target_;
    std::string state_;
    std::string createdTop_;  // the highest directory made for the target, if any
    std::optional<std::string> original_;
    bool installed_ = false;
};

// An outside program made absent for the life of an object: renamed aside inside the sandbox and
// put back when the object goes away.
class ScopedHiddenProgram {
  public:
    explicit ScopedHiddenProgram(std::string path);
    ~ScopedHiddenProgram();
    ScopedHiddenProgram(const ScopedHiddenProgram &) = delete;
    ScopedHiddenProgram &operator=(const ScopedHiddenProgram &) = delete;

    bool ok() const { return hidden_; }

  private:
    std::string path_;
    bool hidden_ = false;
};

}  // namespace testing_support
