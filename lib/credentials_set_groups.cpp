// CredentialsSetGroups: the supplementary groups of a user plus one group (initgroups).
#include <grp.h>

#include <cerrno>
#include <cstring>

#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/credentials_set_groups";

}  // namespace

int CredentialsSetGroups(const char *name, gid_t gid) {
    const int result = name != nullptr ? initgroups(name, gid) : (errno = EINVAL, -1);
    if (result != 0) {
        VLOG(vela::kCredentialsLogPriority, "ERROR: initgroups(%s, %d) [%s]",
             name != nullptr ? name : "(null)", static_cast<int>(gid), strerror(errno));
        return 0;
    }
    return 1;
}
