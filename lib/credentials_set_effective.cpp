// CredentialsSetEffective: effective group, then effective user; real and saved ids stay.
#include <unistd.h>

#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/credentials_set_effective";

constexpr uid_t kKeepUid = static_cast<uid_t>(-1);
constexpr gid_t kKeepGid = static_cast<gid_t>(-1);

}  // namespace

int CredentialsSetEffective(uid_t uid, gid_t gid) {
    if (getegid() != gid && setresgid(kKeepGid, gid, kKeepGid) != 0) {
        return 0;
    }
    if (geteuid() != uid && setresuid(kKeepUid, uid, kKeepUid) != 0) {
        return 0;
    }
    return 1;
}
