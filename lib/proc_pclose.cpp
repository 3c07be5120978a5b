// VLIBCProcPclose: close a stream of VLIBCProcPopen and return its program's raw wait status.
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "proc_internal.h"
#include "vlib_error.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "lib/proc_pclose";

}  // namespace

extern "C" int VLIBCProcPclose(FILE *stream) {
    if (stream == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::proc::PopenEntry *found = nullptr;
    vela::proc::PopenLock();
    for (vela::proc::PopenEntry **link = &vela::proc::gPopenTable; *link != nullptr;
         link = &(*link)->next) {
        if ((*link)->stream == stream) {
            found = *link;
            *link = found->next;
            // Closed under the lock, so no program started meanwhile inherits this end.
            fclose(stream);
            break;
        }
    }
    vela::proc::PopenUnlock();
    if (found == nullptr) {
        return VLIB_FAIL(VLIB_ERR_PCLOSE, -1);
    }
    const pid_t pid = found->pid;
    delete found;
    int status = 0;
    if (vela::proc::WaitChild(pid, &status) < 0) {
        return errno == ECHILD ? 0 : VLIB_FAIL(VLIB_ERR_PCLOSE, -1);
    }
    return status;
}
