// SupportDualHead: whether the unit has two heads, asked once per process and kept in a marker.
#include "vlib_file.h"
#include "vlib_ha.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/conf_support_dual_head";

int Ask() {
    if (vela::MarkerExists(kDualHeadMarker)) {
        return 1;
    }
    if (vela::MarkerExists(kNotDualHeadMarker)) {
        return 0;
    }
    const int answer =
        VLIBCFileCheckKeyValue(vela::kDefaultsInfoConf, "support_dual_head", "yes") == 1 ? 1 : 0;
    const char *marker = answer == 1 ? kDualHeadMarker : kNotDualHeadMarker;
    if (VLIBCFileTouch(marker) != 0) {
        VLOG(LOG_ERR, "Failed to touch '%s'", marker);
    }
    return answer;
}

}  // namespace

int SupportDualHead() {
    static const int answer = Ask();
    return answer;
}
