// The popen table and its spin lock: shared by every thread, never inherited held by a child.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>

#include "proc_internal.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/proc_popen_table";

// Failed exchanges after which a waiter yields the processor before trying again.
constexpr unsigned kSpinsBeforeYield = 65536;

std::atomic<int> gPopenLockWord{0};

void FreePopenLockInChild() {
    gPopenLockWord.store(0, std::memory_order_relaxed);
}

// Registered at program start: a child forked while another thread held the lock must not
// inherit it held, or its own popen would spin for ever.
[[maybe_unused]] const bool gForkHandlerRegistered = [] {
    const int result = pthread_atfork(nullptr, nullptr, FreePopenLockInChild);
    if (result != 0) {
        errno = result;
        VLOG(LOG_ERR, "Failed to register fork handler (%m)");
        return false;
    }
    return true;
}();

}  // namespace

namespace vela::proc {

PopenEntry *gPopenTable = nullptr;

void PopenLock() {
    unsigned failures = 0;
    while (gPopenLockWord.exchange(1, std::memory_order_acquire) != 0) {
        if (++failures >= kSpinsBeforeYield) {
            sched_yield();
            failures = 0;
        }
    }
}

void PopenUnlock() {
    gPopenLockWord.store(0, std::memory_order_release);
}

}  // namespace vela::proc
