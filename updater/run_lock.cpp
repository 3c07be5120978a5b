// updater::RunLock: the exclusive flock on "/run/updater.lock" that one run holds for its whole
// length; updater::RunLockHolder: whether someone holds it, read from /proc/locks.
#include "updater/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/common/fixed_paths.h"

namespace updater {
namespace {

// The kernel's table of the file locks held on the machine, one lock a line:
//   "<id>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>"
// with the device numbers in hexadecimal; a request blocked behind a held lock has "->" after
// its id and holds nothing.

// "<major>:<minor>:<inode>" as the table names the file of `st`.
std::string TableFileName(const struct stat &st) {
    char name[64];
    snprintf(name, sizeof(name), "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    return name;
}

}  // namespace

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

int RunLockHolder(pid_t *holder) {
    struct stat st {};
    if (lstat(kRunLockFile, &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode)) {
        return 0;
    }
    std::ifstream table(kHeldLocks);
    if (!table) {
        errno = errno != 0 ? errno : EIO;
        return -1;
    }
    const std::string file = TableFileName(st);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string kind;
        fields >> id >> kind;
        if (kind != "FLOCK") {
            continue;  // another kind of lock, or a blocked request ("->")
        }
        std::string mandatory;
        std::string access;
        long pid = 0;
        std::string name;
        if (fields >> mandatory >> access >> pid >> name && name == file) {
            if (holder != nullptr) {
                *holder = static_cast<pid_t>(pid);
            }
            return 1;
        }
    }
    if (table.bad()) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace updater
