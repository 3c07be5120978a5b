// VLIBCSystemSerialGet: the serial of the system: the cluster's while high availability runs,
// none on a unit with two heads, else the unit's own.
#include "system_serial_internal.h"
#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/system_serial_get";

}  // namespace

extern "C" int VLIBCSystemSerialGet(char *buf, int size) {
    return vela::serial::SystemSerialGet(buf, size, VLIB_SERIAL_HW, VLIBCHwSerialGet);
}
