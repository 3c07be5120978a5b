// Atomic replacement of a file that other processes read: a temporary file beside it is written,
// flushed, synced, given owner and mode, and renamed onto it, and the directory is synced; on any
// failure before the rename it is removed.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vlib_error.h"
#include "vlib_file_replace.h"

namespace {

constexpr char kUnit[] = "lib/file_replace";

constexpr char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

// Six random name characters, as mkstemp's "XXXXXX".
void RandomSuffix(char suffix[6]) {
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix = (static_cast<unsigned long>(now.tv_nsec) * 2654435761UL) ^
                            (static_cast<unsigned long>(getpid()) << 20) ^
                            static_cast<unsigned long>(now.tv_sec);
        for (unsigned char &byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
            byte ^= static_cast<unsigned char>(mix >> 33);
        }
    }
    for (int i = 0; i < 6; ++i) {
        suffix[i] = kNameChars[bytes[i] % (sizeof kNameChars - 1)];
    }
}

}  // namespace

namespace vela::kv {

Replacement::~Replacement() {
    stream_.reset();
    if (!tempPath_.empty()) {
        const int saved = errno;
        unlink(tempPath_.c_str());
        errno = saved;
    }
}

int Replacement::Begin(const std::string &path, mode_t createMode, TempName tempName) {
    path_ = path;
    std::string name = path + ".XXXXXX";
    if (tempName == TempName::kHidden) {
        const size_t slash = path.rfind('/');
        name = slash == std::string::npos
                   ? "." + path + ".XXXXXX"
                   : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    }
    // Created exclusively like mkstemp's files, but with the caller's permission bits so that a
    // new file gets the process's default permissions (umask and default ACLs applied).
    UniqueFd fd;
    for (int attempt = 0; attempt < kNameAttempts && !fd; ++attempt) {
        RandomSuffix(name.data() + name.size() - 6);
        fd.reset(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
        if (!fd && errno != EEXIST) {
            break;
        }
    }
    if (!fd) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    tempPath_ = name;
    stream_ = vela::TakeFdopen(fd, "w");
    if (!stream_) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    return 0;
}

void Replacement::SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode) {
    setOwner_ = true;
    uid_ = uid;
    gid_ = gid;
    mode_ = mode & 07777;
}

int Replacement::Commit() {
    if (!stream_) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    const int fd = fileno(stream_.get());
    // With the rest of the file system first (see SyncDirectory).
    if (fflush(stream_.get()) != 0 || syncfs(fd) != 0 || fsync(fd) != 0) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (setOwner_ && (fchown(fd, uid_, gid_) != 0 || fchmod(fd, mode_) != 0)) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    if (fclose(stream_.release()) != 0) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    if (rename(tempPath_.c_str(), path_.c_str()) != 0) {
        return VLIB_FAIL(VLIB_ERR_RENAME, -1);
    }
    tempPath_.clear();
    // The rename lives in the directory: only once that is synced does the new file survive a
    // power cut.
    return SyncDirectory(DirectoryOf(path_));
}

}  // namespace vela::kv
