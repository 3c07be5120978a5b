// VLIBCFileUnlock: gives up one hold of each named lock; the last hold unlocks and closes the file.
#include <sys/file.h>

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
        if (flock(fileno(entry->stream), LOCK_UN) != 0) {
            result = VLIB_FAIL(VLIB_ERR_UNLOCK, -1);
        }
        if (fclose(entry->stream) != 0) {
            result = -1;
        }
        entry->stream = nullptr;
        entry->count = 0;
    }
    return result;
}
