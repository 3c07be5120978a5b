// HAIsRoleActive: whether this node is the active one of a running high-availability pair.
#include "vlib_file.h"
#include "vlib_ha.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater_util";

}  // namespace

int HAIsRoleActive() {
    return HAIsRunning() == 1 && VLIBCFileIsRegular(kHaRoleActiveMarker) == 1 ? 1 : 0;
}
