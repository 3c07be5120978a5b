// The version records of one run: the running system's and the update's, each read at its first
// use and kept, with the reader's result, for every later use in the run.
#pragma once

#include <string>
#include <utility>

#include "updater/versions/version_info.h"

namespace updater {

class VersionRecords {
  public:
    // Records of the running system and of the update in `updateDir` (known once the run has
    // entered it; until then only the system's record is read).
    VersionRecords() = default;
    explicit VersionRecords(std::string updateDir) : updateDir_(std::move(updateDir)) {}

    // The update directory whose VERSION the update's record reads.
    void SetUpdateDir(std::string updateDir) { updateDir_ = std::move(updateDir); }
    const std::string &updateDir() const { return updateDir_; }

    // As ReadSystemVersion(kRunningRoot, ...) and ReadPatchVersion(<update directory>, ...), with
    // the results of the first read of the run: the record copied into *info, the reader's code
    // into *code (when the read failed), the reader's result returned.
    int ReadSystem(SystemVersionInfo *info, int *code);
    int ReadPatch(PatchVersionInfo *info, int *code);

  private:
    template <class Info>
    struct Read {
        bool done = false;
        int result = 0;
        int code = 0;
        Info info{};
    };

    std::string updateDir_;
    Read<SystemVersionInfo> system_;
    Read<PatchVersionInfo> patch_;
};

}  // namespace updater
