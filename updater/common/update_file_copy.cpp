// updater::CopyUpdateFile: a regular file of the update directory copied from the descriptor that
// was checked, in this process, as "/bin/cp -f" or "/bin/cp -af" would copy it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "updater/common/update_file.h"
#include "vlib_log.h"

namespace updater {
namespace {

constexpr char kUnit[] = "updater";

constexpr size_t kChunkBytes = 128 * 1024;

bool WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Every byte of `from`, from its start, written to `to` at its position.
bool CopyBytes(int from, int to) {
    std::vector<char> chunk(kChunkBytes);
    for (off_t offset = 0;;) {
        const ssize_t got = pread(from, chunk.data(), chunk.size(), offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAll(to, chunk.data(), static_cast<size_t>(got))) {
            return false;
        }
        offset += got;
    }
}

// The owner, mode and times of `source` given to `to`, where the file system keeps them; as with
// "cp -a", a file system that does not still has the bytes, and the copy stands. Keeps errno.
void PreserveAttributes(int to, const struct stat &source) {
    const int error = errno;
    if (fchown(to, source.st_uid, source.st_gid) != 0) {
        VLOG(LOG_ERR, "cannot keep the owner of the copy [%m]");
    }
    if (fchmod(to, source.st_mode & 07777) != 0) {
        VLOG(LOG_ERR, "cannot keep the mode of the copy [%m]");
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(to, times) != 0) {
        VLOG(LOG_ERR, "cannot keep the times of the copy [%m]");
    }
    errno = error;
}

// The copy's target at `path`, open for writing and empty: an existing regular file truncated in
// place (it keeps its owner and mode); a new file with `mode` (less the umask) where nothing
// stood, or where whatever stood (a symbolic link, a FIFO, a device, a socket) was removed. Never
// opens anything but a regular file; a directory at the path fails (errno EISDIR).
vela::UniqueFd OpenTarget(const std::string &path, mode_t mode) {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            return vela::UniqueFd();
        }
        if (S_ISREG(existing.st_mode)) {
            vela::UniqueFd fd(
                open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (fd && fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode)) {
                return fd;
            }
        }
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return vela::UniqueFd();
        }
    } else if (errno != ENOENT) {
        return vela::UniqueFd();
    }
    return vela::UniqueFd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

// Logs why `source` could not be opened for a copy to `target`. Keeps errno.
void LogNotOpened(const UpdateFile &source, const std::string &target) {
    const int error = errno;
    if (source.entry.kind == EntryKind::kRegular || source.entry.kind == EntryKind::kMissing) {
        VLOG(LOG_ERR, "cannot copy %s to %s: cannot open it [%m]", source.entry.name.c_str(),
             target.c_str());
    } else {
        VLOG(LOG_ERR, "%s: not copied to %s", DescribeRefusal(source.entry).c_str(),
             target.c_str());
    }
    errno = error;
}

}  // namespace

bool CopyUpdateFile(const UpdateFile &source, int target, const CopyOptions &options) {
    if (!source) {
        errno = EBADF;
        return false;
    }
    if (!CopyBytes(source.fd.get(), target)) {
        VLOG(LOG_ERR, "cannot copy %s [%m]", source.entry.name.c_str());
        return false;
    }
    if (options.attributes == CopyAttributes::kPreserve) {
        PreserveAttributes(target, source.info);
    }
    return true;
}

bool CopyUpdateFile(const UpdateFile &source, const std::string &targetPath,
                    const CopyOptions &options) {
    if (!source) {
        LogNotOpened(source, targetPath);
        return false;
    }
    vela::UniqueFd target = OpenTarget(targetPath, source.info.st_mode & 0777);
    if (!target) {
        VLOG(LOG_ERR, "cannot copy %s to %s: cannot open the target [%m]",
             source.entry.name.c_str(), targetPath.c_str());
        return false;
    }
    if (!CopyUpdateFile(source, target.get(), options)) {
        return false;
    }
    // A write the file system reports only when the file is closed fails the copy as well.
    if (close(target.release()) != 0) {
        VLOG(LOG_ERR, "cannot copy %s to %s: closing the target failed [%m]",
             source.entry.name.c_str(), targetPath.c_str());
        return false;
    }
    return true;
}

bool CopyUpdateFile(const std::string &dir, const char *name, const std::string &targetPath,
                    const CopyOptions &options) {
    const UpdateFile source = OpenUpdateFile(dir, name);
    return CopyUpdateFile(source, targetPath, options);
}

}  // namespace updater
