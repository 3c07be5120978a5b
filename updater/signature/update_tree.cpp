// The walk of an update directory tree, the trust of its path, and the reading of its files: no
// link is followed, no FIFO is waited on, every descriptor is owned and closed on every path.
#include "updater/signature/update_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "vlib_scoped.h"

namespace updater::signature {
namespace {

// Hashing reads through one heap buffer of 1 MiB.
constexpr size_t kReadChunk = size_t{1} << 20;

// Called only for entries that are neither directories nor regular files, so the default covers
// any other kind.
std::string KindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "neither a regular file nor a directory";
    }
}

// Top-level entries have an empty `dir`, so paths are relative, like "bin/tool", the same form the
// manifest lists.
std::string Joined(const std::string &dir, const std::string &name) {
    return dir.empty() ? name : dir + "/" + name;
}

// Whether `info` keeps others out under `rule`; `reason` names `shown` otherwise.
bool OwnedAsRuled(const struct stat &info, const OwnerRule &rule, const std::string &shown,
                  std::string *reason) {
    // With `enforce` false every entry passes, and the walk checks only kinds.
    if (!rule.enforce) {
        return true;
    }
    if (info.st_uid != rule.owner) {
        *reason = shown + " is owned by user " + std::to_string(info.st_uid) + ", not by " +
                  std::to_string(rule.owner);
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = shown + " is writable by its group or by others";
        return false;
    }
    return true;
}

// The names of the open directory `fd` (not closed), sorted; "." and ".." left out.
bool SortedNames(int fd, std::vector<std::string> *names, const std::string &shown,
                 std::string *reason) {
    // fdopendir takes ownership of the descriptor it gets, and closedir would close it. A
    // duplicate is used so the caller's `fd` stays open; when fdopendir fails, the duplicate is
    // closed here.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    vela::UniqueDir dir(copy >= 0 ? fdopendir(copy) : nullptr);
    if (!dir) {
        if (copy >= 0) {
            close(copy);
        }
        *reason = shown + " cannot be read: " + strerror(errno);
        return false;
    }
    rewinddir(dir.get());  // the copy shares its position with `fd`, which may have been read
    errno = 0;
    while (const struct dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        *reason = shown + " cannot be read: " + strerror(errno);
        return false;
    }
    // Sorting each directory's names makes the walk order, and so the first reason reported, the
    // same on every run.
    std::sort(names->begin(), names->end());
    return true;
}

// State shared by the whole recursion: one rule, one output list, one reason, and an entry count
// over the entire tree.
struct Walk {
    OwnerRule rule;
    std::vector<TreeFile> *files;
    std::string *reason;
    size_t entries = 0;
};

bool WalkDirectory(int fd, const std::string &dir, int depth, Walk *walk) {
    const std::string shown = dir.empty() ? "the update directory" : dir;
    if (depth > kTreeDepthMax) {
        *walk->reason = shown + " lies deeper than " + std::to_string(kTreeDepthMax) + " levels";
        return false;
    }
    std::vector<std::string> names;
    if (!SortedNames(fd, &names, shown, walk->reason)) {
        return false;
    }
    for (const std::string &name : names) {
        const std::string path = Joined(dir, name);
        if (++walk->entries > kTreeEntriesMax) {
            *walk->reason =
                "the tree has more than " + std::to_string(kTreeEntriesMax) + " entries";
            return false;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW makes a link show up as a link, which the kind check then refuses
        // instead of following it.
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            *walk->reason = path + " cannot be examined: " + strerror(errno);
            return false;
        }
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            *walk->reason = path + " is " + KindOf(info.st_mode) +
                            ": only regular files and directories are allowed";
            return false;
        }
        if (!OwnedAsRuled(info, walk->rule, path, walk->reason)) {
            return false;
        }
        if (S_ISREG(info.st_mode)) {
            // Only the two signature files at the top level are left out of the list. They still
            // had to pass the kind and owner checks, and the same names in a subdirectory are
            // listed.
            if (!dir.empty() || (name != kSumsFileName && name != kSumsSignatureFileName)) {
                walk->files->push_back(TreeFile{path, info.st_dev, info.st_ino});
            }
            continue;
        }
        // O_NOFOLLOW with O_DIRECTORY makes the open fail if the entry was replaced by a link or a
        // non-directory after fstatat.
        vela::UniqueFd sub(
            openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            *walk->reason = path + " cannot be opened: " + strerror(errno);
            return false;
        }
        // The first failure anywhere ends the whole walk. `sub` closes when this iteration ends,
        // so only the directories on the current path stay open.
        if (!WalkDirectory(sub.get(), path, depth + 1, walk)) {
            return false;
        }
    }
    return true;
}

// "/var/lib/update" gives "/var/lib"; "/var" gives "/" because its slash is at 0; a path with no
// slash also gives "/".
std::string ParentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

bool ListTreeFiles(int dirFd, const OwnerRule &rule, std::vector<TreeFile> *files,
                   std::string *reason) {
    // `files` is cleared first, so after a failed walk it holds only the files found before the
    // failure.
    files->clear();
    Walk walk{rule, files, reason};
    return WalkDirectory(dirFd, "", 0, &walk);
}

// Builds the text a SHA256SUMS for this tree would hold, in walk order; `count` is set only on
// success.
bool TreeManifest(int dirFd, const OwnerRule &rule, std::string *text, size_t *count,
                  std::string *reason) {
    std::vector<TreeFile> files;
    if (!ListTreeFiles(dirFd, rule, &files, reason)) {
        return false;
    }
    text->clear();
    for (const TreeFile &file : files) {
        std::string why;
        // Each name must pass the same name check the manifest reader applies.
        if (!ListableName(file.name, &why)) {
            *reason = why;
            return false;
        }
        vela::UniqueFd fd(OpenRegularAt(dirFd, file.name));
        Sha256 hash{};
        uint64_t length = 0;
        if (!fd || !FileSha256(fd.get(), &hash, &length)) {
            *reason = file.name + " cannot be read: " + strerror(errno);
            return false;
        }
        *text += Sha256SumsLine(file.name, hash);
    }
    *count = files.size();
    return true;
}

bool PathKeepsOthersOut(int dirFd, const std::string &path, uid_t owner, std::string *reason) {
    struct stat info {};
    // The descriptor itself is checked first, so the directory judged is the open one, whatever
    // the path names now.
    if (fstat(dirFd, &info) != 0) {
        *reason = "the update directory cannot be examined: " + std::string(strerror(errno));
        return false;
    }
    if (!OwnedAsRuled(info, OwnerRule{true, owner}, "the update directory " + path, reason)) {
        return false;
    }
    // Relative paths are refused because the ancestors are looked up by name, up to the root.
    if (path.empty() || path.front() != '/') {
        *reason = "the update directory's path " + path + " is not absolute";
        return false;
    }
    // Walks from the parent up to and including "/": "/srv/upd" checks "/srv" and then "/". The
    // directory itself is not looked up by name.
    for (std::string above = path; above != "/";) {
        above = ParentOf(above);
        // lstat means an ancestor that is a symbolic link fails the directory check instead of
        // being followed.
        if (lstat(above.c_str(), &info) != 0) {
            *reason = above + " cannot be examined: " + strerror(errno);
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            *reason = above + " is not a directory";
            return false;
        }
        if (info.st_uid != owner) {
            *reason = "the directory " + above + " above the update is owned by user " +
                      std::to_string(info.st_uid) + ", not by " + std::to_string(owner);
            return false;
        }
        // A group- or world-writable ancestor passes only with the sticky bit, where others cannot
        // remove or rename entries they do not own. The owner must still match.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            *reason = "the directory " + above +
                      " above the update is writable by its group or by others";
            return false;
        }
    }
    return true;
}

int OpenRegularAt(int dirFd, const std::string &name) {
    // O_NOFOLLOW fails with ELOOP on a link, and O_NONBLOCK keeps a FIFO from blocking the open.
    // The kind is then checked on the open descriptor.
    vela::UniqueFd fd(
        openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        // EINVAL marks a non-regular file for callers that map errno to messages; UniqueFd closes
        // the descriptor on each early return.
        errno = EINVAL;
        return -1;
    }
    return fd.release();
}

bool FileSha256(int fd, Sha256 *hash, uint64_t *length) {
    struct ContextFree {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // A failed context setup is reported as ENOMEM, since callers print strerror(errno).
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        errno = ENOMEM;
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunk]);
    *length = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.get(), kReadChunk);
        // Interrupted reads are retried; any other failure returns with read's errno.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n));
        *length += static_cast<uint64_t>(n);
    }
    unsigned int size = 0;
    // A digest of any size other than 32 bytes is reported as EIO.
    if (EVP_DigestFinal_ex(context.get(), hash->data(), &size) != 1 || size != hash->size()) {
        errno = EIO;
        return false;
    }
    return true;
}

bool ReadSmallFileAt(int dirFd, const std::string &name, size_t limit, std::string *text,
                     std::string *reason) {
    vela::UniqueFd fd(OpenRegularAt(dirFd, name));
    // Uses the same errno mapping as Described: missing, not a regular file (EINVAL or ELOOP), or
    // some other error.
    if (!fd) {
        *reason = errno == ENOENT ? name + " is missing"
                  : errno == EINVAL || errno == ELOOP
                      ? name + " is not a regular file"
                      : name + " cannot be read: " + strerror(errno);
        return false;
    }
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *reason = name + " cannot be read: " + strerror(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        // The size is checked before appending, so exactly `limit` bytes are accepted and one more
        // is refused.
        if (text->size() + static_cast<size_t>(n) > limit) {
            *reason = name + " is larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace updater::signature
