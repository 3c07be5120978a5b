// VLIBCSerialNumberGet: the unit's serial or custom serial as the kernel publishes it.
#include "vlib_error.h"
#include "vlib_identity.h"
#include "vlib_platform.h"

namespace {

constexpr char kUnit[] = "lib/serial_number_get";

}  // namespace

namespace vela {

// Returns 0 on kOk and also on kTooSmall; the latter additionally records VLIB_ERR_BAD_PARAM and
// leaves buf zeroed. Returns -1 when the file could not be opened or read.
int SerialGetFromFile(const char *path, char *buf, int size) {
    switch (ReadSerialFile(path, buf, size)) {
        case SerialRead::kOk:
            return 0;
        case SerialRead::kTooSmall:
            VLIBCErrSet(VLIB_ERR_BAD_PARAM, kUnit, __LINE__);
            return 0;
        case SerialRead::kOpenFailed:
        case SerialRead::kReadFailed:
            break;
    }
    return -1;
}

}  // namespace vela

extern "C" int VLIBCSerialNumberGet(char *buf, int size, int kind) {
    // A size of zero or below is refused here, before ReadSerialFile turns size into a size_t.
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
        // An unknown kind returns -1 directly, not through VLIB_FAIL as the bad parameters above
        // do.
        default:
            return -1;
    }
    return vela::SerialGetFromFile(source, buf, size);
}
