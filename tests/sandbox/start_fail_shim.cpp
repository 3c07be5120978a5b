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
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "start_count.h"

namespace {

using ForkFn = pid_t (*)();

constinit start_count::Counter gStarts;  // the process whose starts are counted, and its log
long gFailAt = 0;                        // the first start that fails; 0 = none
bool gOnward = false;                    // every start after gFailAt fails too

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
    gStarts.Begin(log, {"APPLIANCE_FAIL_START", "APPLIANCE_FAIL_ONWARD", "APPLIANCE_FAIL_LOG"});
}

}  // namespace

extern "C" pid_t fork() {
    static const ForkFn real = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
    if (!gStarts.Counting()) {
        return real();
    }
    const long start = gStarts.Next();
    if (Fails(start)) {
        gStarts.Record(std::to_string(start) + " failed");
        errno = EAGAIN;
        return -1;
    }
    gStarts.Record(std::to_string(start) + " started");
    return real();
}
