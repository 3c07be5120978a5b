// UPDTExecute: run a shell command line and succeed only when it ran to its end with status 0.
#include <sys/wait.h>

#include <cstdlib>

#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/updt_execute";

// The status a shell reports for a command ended by signal n is 128 + n.
constexpr int kSignalStatusBase = 128;

}  // namespace

extern "C" int UPDTExecute(const char *cmd) {
    if (cmd == nullptr) {
        return -1;
    }
    const int status = system(cmd);
    if (status == -1) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd,
             -1);
        return -1;
    }
    // A command killed by a signal (the shell replaced by its last command) has 0 in the exit
    // code bits: it did not succeed.
    const int ret = WIFSIGNALED(status) ? kSignalStatusBase + WTERMSIG(status) : status / 256;
    if (ret != 0) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd,
             ret);
        return -1;
    }
    return 0;
}
