// VLIBCFileLockReleaseAll: drops every named lock of the calling thread at once, whatever the
// counts; each is unlocked before its file is closed, so a forked child's copy holds nothing.
#include "file_lock_internal.h"
#include "vlib_lock.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/file_lock_release_all";

}  // namespace

extern "C" int VLIBCFileLockReleaseAll(void) {
    int result = 0;
    for (VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        const vela::lock::ReleaseResult released = vela::lock::ReleaseEntry(*entry);
        if (released.unlockFailed || released.closeFailed) {
            result = -1;
        }
    }
    return result;
}
