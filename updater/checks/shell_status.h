// Running one command line through the shell and taking its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace updater::checks {

// The exit status of `command` run by /bin/sh; -1 when it could not run or did not exit.
inline int ShellExitStatus(const std::string &command) {
    int status = system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace updater::checks
