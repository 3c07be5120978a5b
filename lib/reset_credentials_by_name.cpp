// ResetCredentialsByName: switches to the entry of a user name after regaining root, which only an
// earlier temporary switch allows.
#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/reset_credentials_by_name";

}  // namespace

int ResetCredentialsByName(const char *name, bool temporary) {
    if (CredentialsSetEffective(0, 0) == 0) {
        VLOG(vela::kCredentialsLogPriority, "ERROR: You shall not pass by ResetCredentialsByName!");
        return 0;
    }
    return CredentialsApplyByName(name, temporary);
}

int ResetCredentialsByName(const std::string &name, bool temporary) {
    return ResetCredentialsByName(name.c_str(), temporary);
}
