// VLIBCFileLock: takes several named locks in table order, all or none, retrying every 50 ms until
// the timeout; a call that fails never leaves any of its request newly held.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>

#include "vlib_error.h"
#include "vlib_lock.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_lock";

// The timeout is counted in 10 ms ticks; every retry pauses 50 ms.
constexpr long long kTicksPerSecond = 100;
constexpr long long kTicksPerPause = 5;
constexpr useconds_t kPauseMicroseconds = 50000;

bool IsLockOp(unsigned int op) {
    const unsigned int kind = op & ~static_cast<unsigned int>(VLIB_LOCK_NONBLOCK);
    return kind == VLIB_LOCK_SHARED || kind == VLIB_LOCK_EXCLUSIVE;
}

bool IsExclusive(int op) {
    return (op & VLIB_LOCK_EXCLUSIVE) != 0;
}

enum class Attempt { kHeld, kRetry, kRefused };

// One pass over the table. Whatever this pass touched is given back unless all of `wanted` is held.
Attempt TryOnce(uint32_t wanted, int op) {
    uint32_t held = 0;
    uint32_t touched = 0;
    for (VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        if ((entry->bit & wanted) == 0) {
            continue;
        }
        if (entry->stream != nullptr) {
            ++entry->count;
            touched |= entry->bit;
            // A held lock keeps its mode. A shared hold cannot serve as an exclusive one (other
            // processes may share it), and turning it exclusive in place could deadlock.
            if (!IsExclusive(entry->mode) && IsExclusive(op)) {
                VLIBCFileUnlock(touched);
                return Attempt::kRefused;
            }
            held |= entry->bit;
            continue;
        }
        // Never wait for a FIFO's writer, never follow a link put in place of a lock file.
        vela::UniqueFd fd(open(entry->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        vela::UniqueFile stream = vela::TakeFdopen(fd, "r");
        if (!stream) {
            continue;  // stays unheld; the next attempt tries again
        }
        entry->stream = stream.release();
        entry->count = 1;
        touched |= entry->bit;
        if (flock(fileno(entry->stream), op) != 0) {
            VLIBCFileUnlock(touched);
            return Attempt::kRetry;
        }
        held |= entry->bit;
        entry->mode = op;
    }
    if (held == wanted) {
        return Attempt::kHeld;
    }
    VLIBCFileUnlock(held);
    return Attempt::kRetry;
}

}  // namespace

extern "C" int VLIBCFileLock(unsigned int request, int timeout_seconds) {
    if (VLIBCFileLockTableGet() == nullptr) {
        return -1;
    }
    const unsigned int op = request & VLIB_LOCK_OP_MASK;
    // Only a lock may be asked for: flock would "succeed" with the unlock op and hold nothing.
    if (!IsLockOp(op)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (VLIBCFileLockCheckDir() != 0) {
        return -1;
    }
    const uint32_t wanted = request & ~static_cast<unsigned int>(VLIB_LOCK_OP_MASK);
    const long long limit = static_cast<long long>(timeout_seconds) * kTicksPerSecond;
    long long elapsed = 0;
    for (;;) {
        switch (TryOnce(wanted, static_cast<int>(op))) {
            case Attempt::kHeld:
                return 0;
            case Attempt::kRefused:
                return VLIB_FAIL(VLIB_ERR_LOCK, -1);
            case Attempt::kRetry:
                break;
        }
        if (timeout_seconds == 0) {
            return VLIB_FAIL(VLIB_ERR_LOCK, -1);
        }
        usleep(kPauseMicroseconds);
        elapsed += kTicksPerPause;
        if (elapsed > limit && timeout_seconds != -1) {
            return VLIB_FAIL(VLIB_ERR_LOCK, -1);
        }
    }
}
