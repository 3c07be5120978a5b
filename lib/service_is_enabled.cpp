// VELAServiceIsEnabled: whether a service starts (enabled or paused); no only when it cannot
// be told.
#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/service_is_enabled";

}  // namespace

extern "C" int VELAServiceIsEnabled(const char *name) {
    if (name == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != name");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
    }
    int state = 0;
    if (VELAServiceCfgRunkeyGet(name, &state) != 0) {
        return 0;
    }
    return state == VELA_SERVICE_ENABLED || state == VELA_SERVICE_PAUSED ? 1 : 0;
}
