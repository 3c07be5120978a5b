// VLIBCHwSerialGet: the unit's serial number (kind 0).
#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/hw_serial_get";

}  // namespace

extern "C" int VLIBCHwSerialGet(char *buf, int size) {
    return VLIBCSerialNumberGet(buf, size, VLIB_SERIAL_HW);
}
