// Preload shim: sleep, usleep, nanosleep and clock_nanosleep return at once and append what was
// asked ("sleep 5", "usleep 337", "nanosleep 0.050000000") to $APPLIANCE_SLEEP_LOG, so a test can
// assert a program's fixed pauses without waiting for them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void Record(const char *kind, long seconds, long nanoseconds, bool fraction) {
    const char *path = getenv("APPLIANCE_SLEEP_LOG");
    if (path == nullptr) {
        return;
    }
    char line[96];
    int length = fraction
                     ? snprintf(line, sizeof(line), "%s %ld.%09ld\n", kind, seconds, nanoseconds)
                     : snprintf(line, sizeof(line), "%s %ld\n", kind, seconds);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
        ssize_t ignored = write(fd, line, static_cast<size_t>(length));
        (void)ignored;
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

extern "C" {

unsigned int sleep(unsigned int seconds) {
    Record("sleep", static_cast<long>(seconds), 0, false);
    return 0;
}

int usleep(useconds_t microseconds) {
    Record("usleep", static_cast<long>(microseconds), 0, false);
    return 0;
}

int nanosleep(const struct timespec *request, struct timespec *remaining) {
    if (request != nullptr) {
        Record("nanosleep", static_cast<long>(request->tv_sec), request->tv_nsec, true);
    }
    if (remaining != nullptr) {
        remaining->tv_sec = 0;
        remaining->tv_nsec = 0;
    }
    return 0;
}

int clock_nanosleep(clockid_t, int, const struct timespec *request, struct timespec *remaining) {
    return nanosleep(request, remaining);
}

}  // extern "C"
