// ResetCredentials: switches to a password entry after regaining root, which only an earlier
// temporary switch allows.
#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/reset_credentials";

}  // namespace

int ResetCredentials(bool temporary, struct passwd entry) {
    if (CredentialsSetEffective(0, 0) == 0) {
        VLOG(vela::kCredentialsLogPriority, "ERROR: You shall not pass by ResetCredentials!");
        return 0;
    }
    return CredentialsApply(temporary, entry);
}
