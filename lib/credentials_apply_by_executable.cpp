// CredentialsApplyByExecutable: switches to the owner of a file; a file of group 1 asks for a
// temporary switch, any other group for a permanent one.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/credentials_apply_by_executable";

// Files of this group are run with a switch that can be undone.
constexpr gid_t kTemporarySwitchGroup = 1;

}  // namespace

int CredentialsApplyByExecutable(const char *path, bool follow) {
    if (path == nullptr) {
        VLOG(vela::kCredentialsLogPriority, "ERROR: path shall NOT be NULL");
        return 0;
    }
    struct stat status;
    if ((follow ? stat(path, &status) : lstat(path, &status)) != 0) {
        VLOG(vela::kCredentialsLogPriority, "ERROR: stat(%s) [%s]", path, strerror(errno));
        return 0;
    }
    vela::PasswdLookup found = vela::LookupPasswdByUid(status.st_uid);
    switch (found.status) {
        case vela::PasswdLookup::kNoMemory:
            VLOG(vela::kCredentialsLogPriority, "ERROR: malloc(%ld) [%s]", found.bufferSize,
                 strerror(found.error));
            return 0;
        case vela::PasswdLookup::kMissing:
            VLOG(vela::kCredentialsLogPriority, "ERROR: getpwuid(%d) [%s]",
                 static_cast<int>(status.st_uid),
                 found.error == 0 ? "UID not found" : strerror(found.error));
            return 0;
        case vela::PasswdLookup::kFound:
            break;
    }
    // The owner's own primary group applies, not the file's group.
    return CredentialsApply(status.st_gid == kTemporarySwitchGroup, found.entry);
}

int CredentialsApplyByExecutable(const std::string &path, bool follow) {
    return CredentialsApplyByExecutable(path.c_str(), follow);
}
