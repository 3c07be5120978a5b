// VELAFSMkdirP: makes a directory and every missing folder above it, with an exact mode and an
// optional owner for the folders it makes, and optionally replaces what stands in the way.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_scoped.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/fs_mkdir_p";

constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);
constexpr mode_t kNoMode = static_cast<mode_t>(-1);

struct Request {
    bool replace;
    bool setOwner;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

bool IsDir(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes sure `prefix` is a directory; one it makes gets the asked owner or is removed again.
// 0 or -1 with errno and the error word set.
int MakeOne(const std::string &prefix, bool isLast, const Request &request) {
    struct stat status {};
    if (stat(prefix.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return 0;
        }
        if (!request.replace) {
            errno = isLast ? EEXIST : ENOTDIR;
            return isLast ? VLIB_FAIL(VLIB_ERR_NOT_DIR, -1)
                          : VLIB_FAIL(VLIB_ERR_PATH_COMPONENT, -1);
        }
        if (unlink(prefix.c_str()) != 0) {
            return VLIB_FAIL(VLIB_ERR_MKDIR, -1);
        }
    }
    if (mkdir(prefix.c_str(), request.mode) != 0) {
        const int saved = errno;
        if (IsDir(prefix)) {
            return 0;  // made by someone else meanwhile
        }
        errno = saved;
        return VLIB_FAIL(VLIB_ERR_MKDIR, -1);
    }
    if (request.setOwner && chown(prefix.c_str(), request.uid, request.gid) != 0) {
        // Not left behind with the wrong owner, where a later call would pass it over.
        const int saved = errno;
        rmdir(prefix.c_str());
        errno = saved;
        return VLIB_FAIL(VLIB_ERR_MKDIR, -1);
    }
    return 0;
}

// Walks the prefixes of `path` that end at a '/' or at its end (a leading '/' belongs to the
// first one; empty components are passed over). On failure `*failedAt` is the offset of the
// '/' or terminator that ends the failing prefix.
int Walk(const std::string &path, const Request &request, size_t *failedAt) {
    size_t start = path.front() == '/' ? 1 : 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            const bool isLast = slash == std::string::npos ||
                                path.find_first_not_of('/', slash) == std::string::npos;
            if (MakeOne(path.substr(0, end), isLast, request) != 0) {
                *failedAt = end;
                return -1;
            }
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return 0;
}

int MkdirP(const char *path, const char **pos, int replace, uid_t uid, gid_t gid, mode_t mode) {
    const std::string copy(path);
    Request request{replace != 0, uid != kNoUid || gid != kNoGid, uid, gid, mode};
    if (request.setOwner) {
        request.uid = uid == kNoUid ? geteuid() : uid;
        request.gid = gid == kNoGid ? getegid() : gid;
    }
    // The mode is applied exactly: the umask is set aside for the call.
    const bool exactMode = mode != kNoMode;
    const mode_t savedMask = exactMode ? umask(0) : 0;
    const vela::ScopeGuard restoreMask([&] {
        if (exactMode) {
            umask(savedMask);
        }
    });
    if (!exactMode) {
        request.mode = 0777;
    }
    size_t failedAt = 0;
    if (Walk(copy, request, &failedAt) != 0) {
        if (pos != nullptr) {
            *pos = path + failedAt;
        }
        return -1;
    }
    if (pos != nullptr) {
        *pos = path + copy.size() - 1;
    }
    return 0;
}

}  // namespace

extern "C" int VELAFSMkdirP(const char *path, const char **pos, int replace, uid_t uid, gid_t gid,
                            mode_t mode) {
    if (path == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != path");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (path[0] == '\0') {
        SERVICECFG_LOG_BAD_ARGUMENT("'\\0' != path[0]");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return MkdirP(path, pos, replace, uid, gid, mode); });
}
