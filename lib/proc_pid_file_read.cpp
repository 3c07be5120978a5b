// VLIBCProcPidFileRead: the process id recorded in a pid file ("%u\n"), 0 when it holds none.
#include <cstdio>

#include "vlib_error.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/proc_pid_file_read";

}  // namespace

extern "C" int VLIBCProcPidFileRead(const char *path) {
    if (path == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::UniqueFile file(fopen(path, "r"));
    if (!file) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    unsigned pid = 0;
    if (fscanf(file.get(), "%u\n", &pid) != 1) {
        return 0;
    }
    return static_cast<int>(pid);
}
