// vela::RunShellLine: one shell line run through /bin/sh, its wait status decoded once for all.
#include <sys/wait.h>

#include <cstdlib>

#include "vlib_proc.h"

namespace {

// The status a shell reports for a command ended by signal n is 128 + n.
constexpr int kSignalStatusBase = 128;

}  // namespace

namespace vela {

ShellStatus RunShellLine(const char *line) {
    ShellStatus result;
    const int status = system(line);
    result.raw = status;
    if (status == -1) {
        return result;
    }
    result.ran = true;
    result.exited = WIFEXITED(status);
    // A command killed by a signal (the shell replaced by its last command) has 0 in the exit
    // code bits: it did not succeed.
    result.code = WIFSIGNALED(status) ? kSignalStatusBase + WTERMSIG(status) : status / 256;
    return result;
}

}  // namespace vela
