// VLIBCFileLockReleaseAll: drops every named lock of the calling thread at once, whatever the
// counts.
#include "vlib_lock.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/file_lock_release_all";

}  // namespace

extern "C" int VLIBCFileLockReleaseAll(void) {
    int result = 0;
    for (VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        entry->count = 0;
        if (entry->stream != nullptr) {
            // Closing this thread's own open file description releases its flock lock.
            if (fclose(entry->stream) != 0) {
                result = -1;
            }
            entry->stream = nullptr;
        }
    }
    return result;
}
