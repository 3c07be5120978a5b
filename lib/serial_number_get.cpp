// VLIBCSerialNumberGet: the unit's serial or custom serial as the kernel publishes it.
#include "vlib_error.h"
#include "vlib_identity.h"
#include "vlib_platform.h"

namespace {

constexpr char kUnit[] = "lib/serial_number_get";

}  // namespace

extern "C" int VLIBCSerialNumberGet(char *buf, int size, int kind) {
    if (buf == nullptr || size <= 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const char *source = nullptr;
    switch (kind) {
        case VLIB_SERIAL_HW:
            source = vela::platform::kSerial;
            break;
        case VLIB_SERIAL_CUSTOM:
            source = vela::platform::kCustomSerial;
            break;
        default:
            return -1;
    }
    switch (vela::ReadSerialFile(source, buf, size)) {
        case vela::SerialRead::kOk:
            return 0;
        case vela::SerialRead::kTooSmall:
            VLIBCErrSet(VLIB_ERR_BAD_PARAM, kUnit, __LINE__);
            return 0;
        case vela::SerialRead::kOpenFailed:
        case vela::SerialRead::kReadFailed:
            break;
    }
    return -1;
}
