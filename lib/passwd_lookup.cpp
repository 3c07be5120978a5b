// Password-database lookups by name or uid into a buffer of the system's suggested size, grown
// while the entry does not fit.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/passwd_lookup";

constexpr long kDefaultBufferSize = 16384;
// Entries never come near this; it only bounds the growth on ERANGE.
constexpr long kLargestBufferSize = 1L << 20;

template <class Lookup>
vela::PasswdLookup LookupPasswd(Lookup lookup) {
    vela::PasswdLookup found;
    found.bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (found.bufferSize <= 0) {
        found.bufferSize = kDefaultBufferSize;
    }
    for (;;) {
        found.buffer.reset(static_cast<char *>(malloc(static_cast<size_t>(found.bufferSize))));
        if (!found.buffer) {
            found.status = vela::PasswdLookup::kNoMemory;
            found.error = errno;
            return found;
        }
        struct passwd *result = nullptr;
        found.error = lookup(&found.entry, found.buffer.get(),
                             static_cast<size_t>(found.bufferSize), &result);
        if (found.error == ERANGE && found.bufferSize < kLargestBufferSize) {
            found.bufferSize *= 2;
            continue;
        }
        found.status =
            result != nullptr ? vela::PasswdLookup::kFound : vela::PasswdLookup::kMissing;
        return found;
    }
}

}  // namespace

namespace vela {

PasswdLookup LookupPasswdByName(const char *name) {
    return LookupPasswd(
        [name](struct passwd *entry, char *buffer, size_t size, struct passwd **result) {
            return getpwnam_r(name, entry, buffer, size, result);
        });
}

PasswdLookup LookupPasswdByUid(uid_t uid) {
    return LookupPasswd(
        [uid](struct passwd *entry, char *buffer, size_t size, struct passwd **result) {
            return getpwuid_r(uid, entry, buffer, size, result);
        });
}

}  // namespace vela
