// The update run lock: one update, BIOS update or factory update at a time on the machine.
#pragma once

#include <sys/types.h>

#include <utility>

#include "updater/common/fixed_paths.h"
#include "vlib_scoped.h"

namespace updater {

// Owner of the run lock: an exclusive flock on "/run/updater.lock" (created when missing, never
// opened through a symbolic link), held until the owner goes away. The kernel releases it when
// the process ends in any way, so a run that died leaves no lock behind; programs the run starts
// do not inherit it.
class [[nodiscard]] RunLock {
  public:
    RunLock() = default;

    // Takes the lock without waiting. An empty owner when it cannot be had, with errno set:
    // EWOULDBLOCK when another process holds it.
    static RunLock Take();

    // Whether the lock is held.
    explicit operator bool() const { return static_cast<bool>(fd_); }

  private:
    explicit RunLock(vela::UniqueFd fd) : fd_(std::move(fd)) {}

    vela::UniqueFd fd_;
};

// Whether a process holds the run lock, seen from outside without taking the lock, not even for
// an instant, so that a look never makes an update that starts meanwhile refuse or wait: the
// kernel's table of held locks (/proc/locks) is searched for a flock on the lock file's device and
// inode. Returns 1 when the lock is held, with the holder's process id in *holder when one is
// given (0 when the holder is not visible from this process's pid namespace, or has ended while a
// child it forked keeps the lock); 0 when it is free, also when there is no lock file (no update
// has run since boot) or something other than a regular file stands at its name (no update can
// lock that); -1 when it cannot be told (errno set: the lock file or /proc/locks cannot be read).
int RunLockHolder(pid_t *holder = nullptr);

}  // namespace updater
