// HAIsRunning: whether high availability runs here; a negative answer is kept in a marker file.
#include "vlib_file.h"
#include "vlib_ha.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater_util";

}  // namespace

int HAIsRunning() {
    if (vela::MarkerExists(kHaRunningMarker)) {
        return 1;
    }
    if (vela::MarkerExists(kHaNotRunningMarker)) {
        return 0;
    }
    if (VLIBCFileCheckKeyValue(vela::kDefaultsInfoConf, "support_ha", "yes") == 1 &&
        VLIBCFileCheckKeyValue(vela::kSystemInfoConf, "runha", "yes") == 1) {
        return 1;
    }
    VLIBCFileTouch(kHaNotRunningMarker);
    return 0;
}
