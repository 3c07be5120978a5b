// VLIBCSystemCustomSerialGet: the custom serial of the system: the cluster's while high
// availability runs, none on a unit with two heads, else the unit's own.
#include "vlib_ha.h"
#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/system_custom_serial_get";

}  // namespace

extern "C" int VLIBCSystemCustomSerialGet(char *buf, int size) {
    if (HAIsRunning() == 1) {
        return HAClusterSerialGet(buf, size, VLIB_SERIAL_CUSTOM);
    }
    if (SupportDualHead() == 1) {
        return -1;
    }
    return VLIBCCustomSerialGet(buf, size);
}
