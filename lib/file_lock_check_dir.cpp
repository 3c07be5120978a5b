// VLIBCFileLockCheckDir: every lock file of the table exists as a regular file, read-only for all.
#include <fcntl.h>
#include <sys/stat.h>

#include "vlib_error.h"
#include "vlib_lock.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_lock_check_dir";

}  // namespace

extern "C" int VLIBCFileLockCheckDir(void) {
    for (const VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        struct stat status;
        if (stat(entry->path, &status) == 0 && S_ISREG(status.st_mode)) {
            continue;
        }
        // The directory itself belongs to the system's start-up; it is never made here.
        vela::UniqueFd file(open(entry->path, O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
        if (!file) {
            return VLIB_FAIL(VLIB_ERR_OPEN, -1);
        }
        if (fchmod(file.get(), 0444) != 0) {
            VLOG(LOG_ERR, "fchmod failed, %m");
        }
    }
    return 0;
}
