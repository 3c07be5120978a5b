// Preload shim for start-failure runs: the program it is loaded into cannot start a child process
// at chosen starts, as when the system's process limit has been reached. Its fork() fails with
// EAGAIN, and starts nothing, at the start numbered $APPLIANCE_FAIL_START, and with
// $APPLIANCE_FAIL_ONWARD set to 1 at every start after that one too. Without
// $APPLIANCE_FAIL_START (or with 0) every start succeeds and is only counted.
//
// Every start is appended to $APPLIANCE_FAIL_LOG, when set, as "<n> started" or "<n> failed",
// one line in one write each. Only the process that loaded the shim from the environment counts:
// the variables are taken out of the environment at load, so the programs it starts do nothing,
// and its forked children start theirs as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ForkFn = pid_t (*)();

pid_t gCounted = 0;    // the process whose starts are counted; 0 when the shim is idle
long gFailAt = 0;      // the first start that fails; 0 = none
bool gOnward = false;  // every start after gFailAt fails too
long gStarts = 0;      // starts counted so far
char gLog[4096] = {};

// Appends one line to the start log in a single write.
void Record(const std::string &line) {
    if (gLog[0] == '\0') {
        return;
    }
    const int fd = open(gLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

bool Fails(long start) {
    return gFailAt > 0 && (start == gFailAt || (gOnward && start > gFailAt));
}

// Takes the settings out of the environment, so that only this process acts on them.
__attribute__((constructor)) void LoadSettings() {
    const char *failAt = getenv("APPLIANCE_FAIL_START");
    const char *log = getenv("APPLIANCE_FAIL_LOG");
    if (failAt == nullptr && log == nullptr) {
        return;
    }
    gFailAt = failAt != nullptr ? strtol(failAt, nullptr, 10) : 0;
    const char *onward = getenv("APPLIANCE_FAIL_ONWARD");
    gOnward = onward != nullptr && strcmp(onward, "1") == 0;
    snprintf(gLog, sizeof(gLog), "%s", log != nullptr ? log : "");
    gCounted = getpid();
    unsetenv("APPLIANCE_FAIL_START");
    unsetenv("APPLIANCE_FAIL_ONWARD");
    unsetenv("APPLIANCE_FAIL_LOG");
}

}  // namespace

extern "C" pid_t fork() {
    static const ForkFn real = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
    if (gCounted == 0 || getpid() != gCounted) {
        return real();
    }
    const long start = ++gStarts;
    if (Fails(start)) {
        Record(std::to_string(start) + " failed");
        errno = EAGAIN;
        return -1;
    }
    Record(std::to_string(start) + " started");
    return real();
}
