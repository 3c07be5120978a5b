// The exit status of one shell line, as the updater's mount and unmount helpers return it.
#pragma once

#include <string>

#include "vlib_proc.h"

namespace updater {

// The exit status of `command` run by /bin/sh (vela::RunShellLine); -1 when it could not run or
// did not run to its end.
inline int ShellExitStatus(const std::string &command) {
    const vela::ShellStatus status = vela::RunShellLine(command.c_str());
    return status.exited ? status.code : -1;
}

}  // namespace updater
