// VLIBCCustomSerialGet: the unit's custom serial number (kind 1).
#include "vlib_identity.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/custom_serial_get";

}  // namespace

extern "C" int VLIBCCustomSerialGet(char *buf, int size) {
    return VLIBCSerialNumberGet(buf, size, VLIB_SERIAL_CUSTOM);
}
