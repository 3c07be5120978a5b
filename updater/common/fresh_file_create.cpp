// updater::CreateFreshFile, updater::OpenNoFollow and updater::ClearFixedName: fixed names in
// shared directories are created anew, exclusively, and never followed through a symbolic link.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/common/fresh_file.h"

namespace updater {

vela::UniqueFd CreateFreshFile(const char *path, mode_t mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return vela::UniqueFd();
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        return vela::UniqueFd();
    }
    return vela::UniqueFd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

namespace {

// Renames the directory at `path` onto a new empty directory of ours beside it, which the rename
// replaces; no name of anyone else can be hit.
bool MoveDirectoryAside(const char *path) {
    std::string aside = std::string(path) + ".XXXXXX";
    if (mkdtemp(aside.data()) == nullptr) {
        return false;
    }
    if (rename(path, aside.c_str()) != 0) {
        const int error = errno;
        rmdir(aside.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

bool ClearFixedName(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (rmdir(path) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno == ENOTDIR) {
        return unlink(path) == 0 || errno == ENOENT;
    }
    if (errno == ENOTEMPTY || errno == EEXIST) {
        return MoveDirectoryAside(path);
    }
    return false;
}

vela::UniqueFd OpenNoFollow(const char *path) {
    if (path == nullptr) {
        errno = EINVAL;
        return vela::UniqueFd();
    }
    return vela::UniqueFd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace updater
