// Shell command lines of the boot media steps: run one through /bin/sh and read its outcome.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace vela::boot {

// Runs `command` through /bin/sh; its raw wait status, -1 when no shell could be run.
inline int RunShellCommand(const std::string &command) {
    return system(command.c_str());
}

// The exit status a raw wait status stands for; -1 when the shell did not run or did not exit.
inline int ShellExitCode(int status) {
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace vela::boot
