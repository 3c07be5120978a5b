// VELAServiceIsPackage: whether a service belongs to an installed package (`is_package` exactly
// "yes").
#include <cstring>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/service_is_package";

// The size includes the terminator.
constexpr int kValueSize = 32;

}  // namespace

extern "C" int VELAServiceIsPackage(const char *name) {
    if (name == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != name");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
    }
    char value[kValueSize] = {};
    // Only a result of exactly 1 counts, so a missing key or an error gives 0. The comparison is
    // case-sensitive: "Yes" gives 0.
    return VELAServiceCfgStringValueGet(name, "is_package", value, kValueSize) == 1 &&
                   strcmp(value, "yes") == 0
               ? 1
               : 0;
}
