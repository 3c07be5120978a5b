// Status reporting: progress line rewritten in place under flock (never through a link planted at
// its fixed name, never into a file that another user owns or may write), the run's last line
// delivered even past a reader's lock, durable update-log lines. A dry run (--check) does not call
// them (StatusChannels).
#include "updater/status/status_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "updater/common/fresh_file.h"
#include "vlib_error.h"
#include "vlib_scoped.h"

namespace {

constexpr int kLockAttempts = 21;
constexpr useconds_t kLockPauseMicroseconds = 337;
// A new status file gets what creating it with fopen "w" gives: 0666 less the umask.
constexpr mode_t kNewFileMode = 0666;
// A new progress file, at its fixed name in the shared /tmp, is never writable by others,
// whatever the umask: the same less write permission for group and others.
constexpr mode_t kNewProgressFileMode = kNewFileMode & ~(S_IWGRP | S_IWOTH);
// Tries at the name when something is planted there again between clearing it and creating ours.
constexpr int kOpenAttempts = 3;

bool LockForWriting(int fd, bool wait) {
    const int attempts = wait ? kLockAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (attempt < attempts) {
            usleep(kLockPauseMicroseconds);
        }
    }
    return false;
}

// Whether an open with O_NOFOLLOW failed because of what stands at the name (a symbolic link, a
// directory, a socket) rather than for want of a file or of resources.
bool StandsInTheWay(int error) {
    return error == ELOOP || error == EISDIR || error == ENXIO;
}

// What opening a status file does with a file that is not a regular file of one link.
enum class Stranger {
    kUse,      // a path of the caller's: whatever opens is used
    kReplace,  // a fixed name in a shared directory: cleared away, a new file of ours instead;
               // so is a regular file that another user owns or may write
};

// Whether the opened file `st` may be rewritten in place as a status file at a fixed name: a
// regular file of one link, this process's own, that nobody else may write.
bool OwnStatusFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the status file `path` for rewriting in place, never through a symbolic link, and creates
// it exclusively (with `createMode`) when it is missing (or has been cleared away). An empty owner
// (errno set) when neither works. Opening a FIFO read-write does not wait for a reader.
vela::UniqueFd OpenStatusFile(const char *path, Stranger stranger, mode_t createMode) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        vela::UniqueFd fd(open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (fd) {
            if (stranger == Stranger::kUse) {
                return fd;
            }
            struct stat st {};
            if (fstat(fd.get(), &st) != 0) {
                return vela::UniqueFd();
            }
            if (OwnStatusFile(st)) {
                return fd;
            }
            fd.reset();
            if (!updater::ClearFixedName(path)) {
                return vela::UniqueFd();
            }
        } else if (stranger == Stranger::kReplace && StandsInTheWay(errno)) {
            if (!updater::ClearFixedName(path)) {
                return vela::UniqueFd();
            }
        } else if (errno != ENOENT) {
            return vela::UniqueFd();
        }
        fd.reset(open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    return vela::UniqueFd();
}

// Writes `text` at the start of the opened status file `fd` under an exclusive flock; the results
// of WriteStatusFile.
int WriteLocked(vela::UniqueFd fd, const char *text, bool wait) {
    vela::UniqueFile file = vela::TakeFdopen(fd, "r+");
    if (!file) {
        return -1;
    }
    if (!LockForWriting(fileno(file.get()), wait)) {
        return -2;
    }
    bool written = fputs(text, file.get()) != EOF;
    // The stream must reach the file while the lock is still held.
    written = fflush(file.get()) == 0 && written;
    flock(fileno(file.get()), LOCK_UN);
    return written ? 0 : -3;
}

std::string ProgressLine(char stage, int value) {
    char line[32];
    snprintf(line, sizeof(line), "%c:%d:      ", stage, std::min(value, 100));
    return line;
}

int WriteProgressInPlace(const std::string &line) {
    return WriteLocked(
        OpenStatusFile(updater::kProgressFile, Stranger::kReplace, kNewProgressFileMode),
        line.c_str(), true);
}

}  // namespace

int WriteStatusFile(const char *path, const char *text, int wait) {
    if (path == nullptr || text == nullptr) {
        return -1;
    }
    return WriteLocked(OpenStatusFile(path, Stranger::kUse, kNewFileMode), text, wait != 0);
}

int WriteUpdateProgress(char stage, int value) {
    return WriteProgressInPlace(ProgressLine(stage, value));
}

int WriteFinalUpdateProgress(char stage, int value) {
    const std::string line = ProgressLine(stage, value);
    const int result = WriteProgressInPlace(line);
    if (result == 0) {
        return 0;
    }
    // A lock held on the file, or a name that will not open, cannot keep the outcome out: a new
    // file with the line takes the old one's place.
    return updater::ReplaceFixedFile(updater::kProgressFile, line, kNewProgressFileMode) == 0
               ? 0
               : result;
}

void WriteUpdateLog(const char *text) {
    if (text == nullptr) {
        return;
    }
    char stamp[64] = {};
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    }
    // Without memory for the line nothing is written (the log is best effort).
    vela::GuardAllocVoid(nullptr, 0, [&] {
        const std::string line = std::string(stamp) + "\t" + text;
        VLIBCErrLogSet(updater::kUpdateLogFile, line.c_str());
    });
}
