// The update run lock: one update, BIOS update or factory update at a time on the machine.
#pragma once

#include <utility>

#include "vlib_scoped.h"

namespace updater {

// The lock file; /run is the system's own, emptied at every boot.
inline constexpr char kRunLockFile[] = "/run/updater.lock";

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

}  // namespace updater
