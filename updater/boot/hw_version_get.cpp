// VELAHwVersionGet: the hardware model name from the product kernel; callers compare only its
// beginning with model names.
#include <cstring>

#include "updater/boot/bios.h"
#include "vlib_platform.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

int VELAHwVersionGet(char *szBuf, int size) {
    if (szBuf == nullptr || size <= 0) {
        return -1;
    }
    vela::UniqueFile entry(fopen(vela::platform::kHwVersion, "re"));
    if (!entry) {
        return -1;
    }
    memset(szBuf, 0, static_cast<size_t>(size));
    if (VLIBCProcFgets(szBuf, size, entry.get()) == nullptr) {
        return -1;
    }
    if (char *suffix = strstr(szBuf, "-j"); suffix != nullptr) {
        *suffix = '\0';
    }
    return 0;
}
