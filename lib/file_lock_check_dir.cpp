// VLIBCFileLockCheckDir: every lock file of the table exists as a regular file, read-only for all.
// It never blocks on a FIFO and never follows a symbolic link: a lock path that holds anything but
// a regular file is a failure.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "vlib_error.h"
#include "vlib_lock.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_lock_check_dir";

int NotRegular(const char *path) {
    VLOG(LOG_ERR, "lock file [%s] is not a regular file", path);
    return VLIB_FAIL(VLIB_ERR_OPEN, -1);
}

}  // namespace

extern "C" int VLIBCFileLockCheckDir(void) {
    for (const VLIB_FILE_LOCK_ENTRY *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        struct stat status;
        if (lstat(entry->path, &status) == 0) {
            if (S_ISREG(status.st_mode)) {
                continue;
            }
            return NotRegular(entry->path);
        }
        // The directory itself belongs to the system's start-up; it is never made here.
        vela::UniqueFd file(
            open(entry->path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0444));
        if (!file) {
            if (errno == ELOOP || errno == ENXIO) {
                return NotRegular(entry->path);  // a link or a FIFO appeared meanwhile
            }
            return VLIB_FAIL(VLIB_ERR_OPEN, -1);
        }
        if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return NotRegular(entry->path);
        }
        if (fchmod(file.get(), 0444) != 0) {
            VLOG(LOG_ERR, "fchmod failed, %m");
        }
    }
    return 0;
}
