// VELAHwRevisionGet: the hardware revision from the product kernel, blanks trimmed; an empty
// entry is the first revision.
#include <cstring>

#include "updater/boot/bios.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"
#include "vlib_string.h"

namespace {

constexpr char kUnit[] = "external/external_hw_revision_get";

}  // namespace

int VELAHwRevisionGet(char *szBuf, int size) {
    if (szBuf == nullptr || size <= 0) {
        VLOG(LOG_ERR, "parameter error.");
        return -1;
    }
    // The "e" in the mode opens the entry with close-on-exec, so it is not inherited by child
    // processes.
    vela::UniqueFile entry(fopen(vela::platform::kHwRevision, "re"));
    if (!entry) {
        VLOG(LOG_ERR, "can't open %s.", vela::platform::kHwRevision);
        return -1;
    }
    // Clearing the buffer first leaves whatever is read terminated. Clearing it again below turns
    // an empty entry into an empty string that still returns 0.
    memset(szBuf, 0, static_cast<size_t>(size));
    if (VLIBCProcFgets(szBuf, size, entry.get()) == nullptr) {
        VLOG(LOG_ERR, "file is empty, assuming the first revision.");
        memset(szBuf, 0, static_cast<size_t>(size));
        return 0;
    }
    // The text is trimmed in place; only a negative result counts as failure.
    if (VLIBCStrTrimSpace(szBuf, nullptr) < 0) {
        VLOG(LOG_ERR, "VLIBCStrTrimSpace() failed!");
        return -1;
    }
    return 0;
}
