// ResetCredentialsByExecutable: switches to the owner of a file after regaining root, which only an
// earlier temporary switch allows.
#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/reset_credentials_by_executable";

}  // namespace

int ResetCredentialsByExecutable(const char *path, bool follow) {
    if (CredentialsSetEffective(0, 0) == 0) {
        VLOG(vela::kCredentialsLogPriority,
             "ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return 0;
    }
    return CredentialsApplyByExecutable(path, follow);
}

int ResetCredentialsByExecutable(const std::string &path, bool follow) {
    return ResetCredentialsByExecutable(path.c_str(), follow);
}
