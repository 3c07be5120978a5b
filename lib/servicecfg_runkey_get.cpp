// VELAServiceCfgRunkeyGet: whether a service is enabled, disabled or paused, from `auto_start`
// and `pause` of its merged document (each compared on its first five bytes).
#include <strings.h>

#include <cstring>

#include "vlib_error.h"
#include "vlib_servicecfg.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_runkey_get";

// Five bytes and the terminator.
constexpr int kValueSize = 6;

}  // namespace

extern "C" int VELAServiceCfgRunkeyGet(const char *name, int *state) {
    if (name == nullptr || state == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    char autoStart[kValueSize] = {};
    const int found = VELAServiceCfgStringValueGet(name, "auto_start", autoStart, kValueSize);
    if (found == 0) {
        return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
    }
    if (found < 0) {
        return -1;
    }
    char pause[kValueSize] = {};
    if (VELAServiceCfgStringValueGet(name, "pause", pause, kValueSize) < 0) {
        return -1;
    }
    if (strcasecmp(autoStart, "yes") == 0) {
        *state = strcasecmp(pause, "yes") == 0 ? VELA_SERVICE_PAUSED : VELA_SERVICE_ENABLED;
    } else if (strcmp(autoStart, "no") == 0) {
        *state = VELA_SERVICE_DISABLED;
    } else if (strcmp(autoStart, "pause") == 0) {
        *state = VELA_SERVICE_PAUSED;
    } else {
        return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
    }
    return 0;
}
