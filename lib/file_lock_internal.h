// The release of one named-lock entry, shared by the unlock, release-all and thread-exit paths of
// the process that owns the table (never by the fork handler of a child, whose descriptors share
// the parent's locks).
#pragma once

#include <sys/file.h>

#include <cstdio>

#include "vlib_lock.h"

namespace vela::lock {

// What went wrong while releasing an entry.
struct ReleaseResult {
    bool unlockFailed = false;
    bool closeFailed = false;
};

// Unlocks the entry's file with LOCK_UN and then closes it: closing alone would leave the lock
// held while a forked child that did not exec still has a copy of the descriptor. The entry is
// empty afterwards, whatever failed.
inline ReleaseResult ReleaseEntry(VLIB_FILE_LOCK_ENTRY &entry) {
    ReleaseResult result;
    if (entry.stream != nullptr) {
        result.unlockFailed = flock(fileno(entry.stream), LOCK_UN) != 0;
        result.closeFailed = fclose(entry.stream) != 0;
        entry.stream = nullptr;
    }
    entry.count = 0;
    return result;
}

}  // namespace vela::lock
