// updater::ExamineUpdateEntry, DescribeUpdateEntry and OpenUpdateFile: what stands at a name of
// the update directory, seen with lstat and never followed out of the directory, and a regular
// file of it opened so that the descriptor is the file examined.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "updater/common/update_file.h"

namespace updater {
namespace {

EntryKind KindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return EntryKind::kRegular;
        case S_IFDIR:
            return EntryKind::kDirectory;
        case S_IFIFO:
            return EntryKind::kFifo;
        case S_IFCHR:
            return EntryKind::kCharDevice;
        case S_IFBLK:
            return EntryKind::kBlockDevice;
        case S_IFSOCK:
            return EntryKind::kSocket;
        default:
            return EntryKind::kUnexaminable;
    }
}

UpdateEntry Unexaminable(UpdateEntry entry, int error) {
    entry.kind = EntryKind::kUnexaminable;
    entry.error = error;
    return entry;
}

// The text of the symbolic link at `path` (empty when it cannot be read).
std::string LinkText(const std::string &path) {
    char text[PATH_MAX] = {};
    const ssize_t length = readlink(path.c_str(), text, sizeof(text) - 1);
    return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Whether the resolved path `resolved` is the directory `home` or lies under it (both without
// symbolic links).
bool Inside(const std::string &home, const std::string &resolved) {
    if (resolved == home) {
        return true;
    }
    const std::string prefix = home.back() == '/' ? home : home + "/";
    return resolved.compare(0, prefix.size(), prefix) == 0;
}

// The symbolic link `entry` of directory `dir`: where it resolves, and what stands there when
// that is inside the directory.
UpdateEntry ResolveLink(const std::string &dir, UpdateEntry entry) {
    entry.viaLink = true;
    entry.linkTarget = LinkText(entry.path);
    char home[PATH_MAX];
    if (realpath(dir.c_str(), home) == nullptr) {
        return Unexaminable(std::move(entry), errno);
    }
    char resolved[PATH_MAX];
    if (realpath(entry.path.c_str(), resolved) == nullptr) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
            entry.kind = EntryKind::kLinkBroken;
            return entry;
        }
        return Unexaminable(std::move(entry), errno);
    }
    if (!Inside(home, resolved)) {
        entry.kind = EntryKind::kLinkOutside;
        entry.linkTarget = resolved;
        return entry;
    }
    entry.path = resolved;
    // The resolved path holds no symbolic link: lstat sees what the link leads to.
    if (lstat(resolved, &entry.info) != 0) {
        return Unexaminable(std::move(entry), errno);
    }
    entry.kind = KindOf(entry.info.st_mode);
    return entry;
}

const char *KindText(EntryKind kind) {
    switch (kind) {
        case EntryKind::kMissing:
            return "nothing";
        case EntryKind::kRegular:
            return "a regular file";
        case EntryKind::kDirectory:
            return "a directory";
        case EntryKind::kFifo:
            return "a FIFO";
        case EntryKind::kCharDevice:
            return "a character device";
        case EntryKind::kBlockDevice:
            return "a block device";
        case EntryKind::kSocket:
            return "a socket";
        case EntryKind::kLinkOutside:
        case EntryKind::kLinkBroken:
            return "a symbolic link";
        case EntryKind::kUnexaminable:
            return "an entry that cannot be examined";
    }
    return "an entry that cannot be examined";
}

}  // namespace

UpdateEntry ExamineUpdateEntry(const std::string &dir, const char *name) {
    UpdateEntry entry;
    entry.name = name;
    entry.path = dir + "/" + name;
    if (lstat(entry.path.c_str(), &entry.info) != 0) {
        if (errno == ENOENT) {
            entry.kind = EntryKind::kMissing;
            return entry;
        }
        return Unexaminable(std::move(entry), errno);
    }
    if (S_ISLNK(entry.info.st_mode)) {
        return ResolveLink(dir, std::move(entry));
    }
    entry.kind = KindOf(entry.info.st_mode);
    if (entry.kind == EntryKind::kUnexaminable) {
        entry.error = EINVAL;
    }
    return entry;
}

std::string DescribeUpdateEntry(const UpdateEntry &entry) {
    switch (entry.kind) {
        case EntryKind::kLinkOutside:
            return "a symbolic link to " + entry.linkTarget + ", outside the update directory";
        case EntryKind::kLinkBroken:
            return "a symbolic link to " + entry.linkTarget + ", which leads nowhere";
        case EntryKind::kUnexaminable:
            return std::string(KindText(entry.kind)) + " (" + strerror(entry.error) + ")";
        default:
            break;
    }
    if (entry.viaLink) {
        return "a symbolic link to " + entry.linkTarget + ", which is " + KindText(entry.kind);
    }
    return KindText(entry.kind);
}

std::string DescribeRefusal(const UpdateEntry &entry, bool directory) {
    return entry.name + " of the update is " + DescribeUpdateEntry(entry) + ", not a " +
           (directory ? "directory" : "regular file") + " of the update directory";
}

UpdateFile OpenUpdateFile(const std::string &dir, const char *name) {
    UpdateFile file;
    file.entry = ExamineUpdateEntry(dir, name);
    if (file.entry.kind != EntryKind::kRegular) {
        errno = file.entry.kind == EntryKind::kMissing || file.entry.kind == EntryKind::kLinkBroken
                    ? ENOENT
                    : EINVAL;
        return file;
    }
    vela::UniqueFd fd(
        open(file.entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &file.info) != 0) {
        return file;
    }
    // Replaced between the look and the open: not the file examined.
    if (!S_ISREG(file.info.st_mode) || file.info.st_dev != file.entry.info.st_dev ||
        file.info.st_ino != file.entry.info.st_ino) {
        errno = ESTALE;
        return file;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return file;
    }
    file.fd = std::move(fd);
    return file;
}

}  // namespace updater
