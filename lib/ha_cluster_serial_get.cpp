// HAClusterSerialGet: the high-availability cluster's serial numbers. The cluster library keeps
// them; this stand-in for it reads the files kHaClusterSerial and kHaClusterCustomSerial, one
// serial each, with the rules of the unit's own serials.
#include "vlib_error.h"
#include "vlib_ha.h"
#include "vlib_identity.h"

namespace {

constexpr char kUnit[] = "lib/ha_cluster_serial_get";

}  // namespace

int HAClusterSerialGet(char *buf, int size, int kind) {
    if (buf == nullptr || size <= 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (kind != VLIB_SERIAL_HW && kind != VLIB_SERIAL_CUSTOM) {
        return -1;
    }
    const char *source = kind == VLIB_SERIAL_HW ? kHaClusterSerial : kHaClusterCustomSerial;
    return vela::SerialGetFromFile(source, buf, size);
}
