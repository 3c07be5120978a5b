// Status reporting: progress line rewritten in place under flock (never through a link planted at
// its fixed name), durable update-log lines. A dry run (--check) writes neither.
#include "updater/common/status_report.h"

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
#include "updater/common/updater_settings.h"
#include "vlib_error.h"
#include "vlib_scoped.h"

namespace {

constexpr int kLockAttempts = 21;
constexpr useconds_t kLockPauseMicroseconds = 337;
// A new status file gets what creating it with fopen "w" gives: 0666 less the umask.
constexpr mode_t kNewFileMode = 0666;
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
    kReplace,  // a fixed name in a shared directory: cleared away, a new file of ours instead
};

// Opens the status file `path` for rewriting in place, never through a symbolic link, and creates
// it exclusively when it is missing (or has been cleared away). An empty owner (errno set) when
// neither works. Opening a FIFO read-write does not wait for a reader.
vela::UniqueFd OpenStatusFile(const char *path, Stranger stranger) {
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
            if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
                return fd;
            }
            fd.reset();
            if (!vela::ClearFixedName(path)) {
                return vela::UniqueFd();
            }
        } else if (stranger == Stranger::kReplace && StandsInTheWay(errno)) {
            if (!vela::ClearFixedName(path)) {
                return vela::UniqueFd();
            }
        } else if (errno != ENOENT) {
            return vela::UniqueFd();
        }
        fd.reset(open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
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

}  // namespace

int WriteStatusFile(const char *path, const char *text, int wait) {
    if (path == nullptr || text == nullptr) {
        return -1;
    }
    return WriteLocked(OpenStatusFile(path, Stranger::kUse), text, wait != 0);
}

int WriteUpdateProgress(char stage, int value) {
    if (updater::GetSettings().dryRun != 0) {
        return 0;
    }
    char line[32];
    snprintf(line, sizeof(line), "%c:%d:      ", stage, std::min(value, 100));
    return WriteLocked(OpenStatusFile(updater::kProgressFile, Stranger::kReplace), line, true);
}

void WriteUpdateLog(const char *text) {
    if (text == nullptr || updater::GetSettings().dryRun != 0) {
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
