// vela::CreateFreshFile and vela::OpenNoFollow: fixed names in shared directories are created
// anew, exclusively, and never followed through a symbolic link.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "updater/boot/fresh_file.h"

namespace vela {

UniqueFd CreateFreshFile(const char *path, mode_t mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        return UniqueFd();
    }
    return UniqueFd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

UniqueFd OpenNoFollow(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return UniqueFd();
    }
    return UniqueFd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace vela
