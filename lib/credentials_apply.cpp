// CredentialsApply: switches to a password entry, for now (effective ids only) or for good.
#include <unistd.h>

#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/credentials_apply";

}  // namespace

int CredentialsApply(bool temporary, struct passwd entry) {
    if (CredentialsSetGroups(entry.pw_name, entry.pw_gid) == 0) {
        return 0;
    }
    if (temporary) {
        return CredentialsSetEffective(entry.pw_uid, entry.pw_gid);
    }
    // The group goes first: once the user is no longer root, the group cannot change any more.
    if (setresgid(entry.pw_gid, entry.pw_gid, entry.pw_gid) != 0 ||
        setresuid(entry.pw_uid, entry.pw_uid, entry.pw_uid) != 0) {
        return 0;
    }
    return 1;
}
