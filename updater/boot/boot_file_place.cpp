// updater::boot::PlaceBootFile: a file onto the mounted boot partition, written beside its name
// and renamed into place where the partition has the room, in place otherwise; on stable storage
// either way before it counts as written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "updater/boot/boot_file.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace updater::boot {
namespace {

constexpr char kUnit[] = "updater";

// Length of the random part of a temporary name.
constexpr size_t kTempSuffix = 6;

std::string NameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the file system of `dir` has room for `bytes` more, with the slack.
bool RoomFor(const std::string &dir, off_t bytes) {
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) {
        return false;
    }
    const long double room = static_cast<long double>(fs.f_bavail) * fs.f_frsize;
    return room >= static_cast<long double>(bytes) + kBootFileSlackBytes;
}

// As "cp -f" into an existing file: the new file takes the owner and mode of the one it replaces,
// where the file system keeps them. Keeps errno.
void KeepReplacedAttributes(int fd, const std::string &target) {
    const int error = errno;
    struct stat replaced {};
    if (lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 ||
            fchmod(fd, replaced.st_mode & 07777) != 0) {
            VLOG(LOG_ERR, "cannot keep the owner and mode of %s [%m]", target.c_str());
        }
    }
    errno = error;
}

// Written beside `target`, synced, renamed over it, the directory synced.
bool PlaceBeside(const UpdateFile &source, const std::string &target, const CopyOptions &options) {
    vela::kv::Replacement replacement;
    if (replacement.Begin(target, source.info.st_mode & 0777,
                          vela::kv::Replacement::TempName::kHidden) != 0) {
        VLOG(LOG_ERR, "cannot copy %s to %s: cannot create a file beside it [%m]",
             source.entry.name.c_str(), target.c_str());
        return false;
    }
    if (!CopyUpdateFile(source, replacement.fd(), options)) {
        return false;
    }
    if (options.attributes == CopyAttributes::kPlain) {
        KeepReplacedAttributes(replacement.fd(), target);
    }
    if (replacement.Commit() != 0) {
        VLOG(LOG_ERR, "cannot copy %s to %s: syncing or renaming it into place failed [%m]",
             source.entry.name.c_str(), target.c_str());
        return false;
    }
    return true;
}

// Rewritten in place, then the file and the directory synced.
bool PlaceInPlace(const UpdateFile &source, const std::string &target, const CopyOptions &options) {
    if (!CopyUpdateFile(source, target, options)) {
        return false;
    }
    if (vela::kv::SyncFile(target) != 0 ||
        vela::kv::SyncDirectory(vela::kv::DirectoryOf(target)) != 0) {
        VLOG(LOG_ERR, "cannot copy %s to %s: syncing it failed [%m]", source.entry.name.c_str(),
             target.c_str());
        return false;
    }
    return true;
}

}  // namespace

void RemoveCutShortCopies(const std::string &dir, const std::string &name) {
    vela::UniqueDir listing(opendir(dir.c_str()));
    if (!listing) {
        return;
    }
    const std::string prefix = "." + name + ".";
    while (const dirent *entry = readdir(listing.get())) {
        const std::string found = entry->d_name;
        if (found.size() == prefix.size() + kTempSuffix &&
            found.compare(0, prefix.size(), prefix) == 0 &&
            unlinkat(dirfd(listing.get()), found.c_str(), 0) == 0) {
            VLOG(LOG_ERR, "removed %s/%s, left by a copy that was cut short", dir.c_str(),
                 found.c_str());
        }
    }
}

bool PlaceBootFile(const UpdateFile &source, const std::string &target,
                   const CopyOptions &options) {
    if (!source) {
        // CopyUpdateFile logs what stands at the source's name.
        return CopyUpdateFile(source, target, options);
    }
    const std::string dir = vela::kv::DirectoryOf(target);
    RemoveCutShortCopies(dir, NameOf(target));
    if (RoomFor(dir, source.info.st_size)) {
        return PlaceBeside(source, target, options);
    }
    VLOG(LOG_ERR, "no room beside %s for its new copy: it is rewritten in place", target.c_str());
    return PlaceInPlace(source, target, options);
}

bool PlaceBootFile(const std::string &sourcePath, const std::string &target,
                   const CopyOptions &options) {
    UpdateFile source;
    source.entry.name = sourcePath;
    source.entry.path = sourcePath;
    source.fd.reset(open(sourcePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source.fd || fstat(source.fd.get(), &source.info) != 0 || !S_ISREG(source.info.st_mode)) {
        const int error = source.fd ? EINVAL : errno;
        VLOG(LOG_ERR, "cannot copy %s to %s: it is not a regular file that opens [%s]",
             sourcePath.c_str(), target.c_str(), strerror(error));
        errno = error;
        return false;
    }
    source.entry.kind = EntryKind::kRegular;
    source.entry.info = source.info;
    return PlaceBootFile(source, target, options);
}

}  // namespace updater::boot
