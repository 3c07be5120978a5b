// CredentialsApplyByName: switches to the password-database entry of a user name.
#include <cerrno>
#include <cstring>

#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/credentials_apply_by_name";

}  // namespace

// Returns 1 once the switch is made and 0 otherwise; a null name or a failed lookup is logged at
// the credentials priority and returns before any id is touched.
int CredentialsApplyByName(const char *name, bool temporary) {
    if (name == nullptr) {
        VLOG(vela::kCredentialsLogPriority, "ERROR: name shall NOT be NULL");
        return 0;
    }
    vela::PasswdLookup found = vela::LookupPasswdByName(name);
    switch (found.status) {
        case vela::PasswdLookup::kNoMemory:
            VLOG(vela::kCredentialsLogPriority, "ERROR: malloc(%ld) [%s]", found.bufferSize,
                 strerror(found.error));
            return 0;
        // An error of 0 means the lookup ran but no entry has this name, so a fixed text stands in
        // for strerror.
        case vela::PasswdLookup::kMissing:
            VLOG(vela::kCredentialsLogPriority, "ERROR: getpwnam(%s) [%s]", name,
                 found.error == 0 ? "Name not found" : strerror(found.error));
            return 0;
        case vela::PasswdLookup::kFound:
            break;
    }
    // The entry is used as found, with its own uid, primary gid and name for the supplementary
    // groups.
    return CredentialsApply(temporary, found.entry);
}

int CredentialsApplyByName(const std::string &name, bool temporary) {
    return CredentialsApplyByName(name.c_str(), temporary);
}
