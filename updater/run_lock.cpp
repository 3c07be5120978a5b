// updater::RunLock: the exclusive flock on "/run/updater.lock" that one run holds for its whole
// length.
#include "updater/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace updater {

RunLock RunLock::Take() {
    vela::UniqueFd fd(open(kRunLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return RunLock();
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return RunLock();  // the owner closes the file; errno is kept
    }
    return RunLock(std::move(fd));
}

}  // namespace updater
