// Status reporting: progress line rewritten in place under flock, durable update-log lines. A dry
// run (--check) writes neither.
#include "updater/status_report.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "updater/updater_settings.h"
#include "vlib_error.h"
#include "vlib_scoped.h"

namespace {

constexpr int kLockAttempts = 21;
constexpr useconds_t kLockPauseMicroseconds = 337;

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

}  // namespace

int WriteStatusFile(const char *path, const char *text, int wait) {
    if (path == nullptr || text == nullptr) {
        return -1;
    }
    vela::UniqueFile file(fopen(path, "r+"));
    if (!file) {
        file.reset(fopen(path, "w"));
    }
    if (!file) {
        return -1;
    }
    if (!LockForWriting(fileno(file.get()), wait != 0)) {
        return -2;
    }
    bool written = fputs(text, file.get()) != EOF;
    // The stream must reach the file while the lock is still held.
    written = fflush(file.get()) == 0 && written;
    flock(fileno(file.get()), LOCK_UN);
    return written ? 0 : -3;
}

int WriteUpdateProgress(char stage, int value) {
    if (updater::GetSettings().dryRun != 0) {
        return 0;
    }
    char line[32];
    snprintf(line, sizeof(line), "%c:%d:      ", stage, std::min(value, 100));
    return WriteStatusFile(updater::kProgressFile, line, 1);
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
