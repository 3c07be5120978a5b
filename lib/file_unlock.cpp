// VLIBCFileUnlock: gives up one hold of each named lock; the last hold unlocks and closes the file.
#include "file_lock_internal.h"
#include "vlib_error.h"
#include "vlib_lock.h"

namespace {

constexpr char kUnit[] = "lib/file_unlock";

}  // namespace

extern "C" int VLIBCFileUnlock(unsigned int bits) {
    int result = 0;
    for (VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        if ((entry->bit & bits) == 0 || entry->stream == nullptr) {
            continue;
        }
        if (entry->count > 1) {
            --entry->count;
            continue;
        }
        // The entry is freed whatever happens: a lock that failed to release is still closed.
        const vela::lock::ReleaseResult released = vela::lock::ReleaseEntry(*entry);
        if (released.unlockFailed) {
            result = VLIB_FAIL(VLIB_ERR_UNLOCK, -1);
        }
        if (released.closeFailed) {
            result = -1;
        }
    }
    return result;
}
