// VLIBCSystemCustomSerialGet: the custom serial of the system: the cluster's while high
// availability runs, none on a unit with two heads, else the unit's own.
#include "system_serial_internal.h"
#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/system_custom_serial_get";

}  // namespace

extern "C" int VLIBCSystemCustomSerialGet(char *buf, int size) {
    return vela::serial::SystemSerialGet(buf, size, VLIB_SERIAL_CUSTOM, VLIBCCustomSerialGet);
}
