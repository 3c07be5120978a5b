// UPDTExecute: run a shell command line and succeed only when it ran to its end with status 0.
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/updt_execute";

}  // namespace

extern "C" int UPDTExecute(const char *cmd) {
    if (cmd == nullptr) {
        return -1;
    }
    const vela::ShellStatus status = vela::RunShellLine(cmd);
    if (status.code != 0) {
        VLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd,
             status.code);
        return -1;
    }
    return 0;
}
