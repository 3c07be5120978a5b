// VLIBCDvosSerialGet: the serial kept in the DVOS serial file, read like the kernel's serials.
#include "vlib_error.h"
#include "vlib_identity.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/dvos_serial_get";

}  // namespace

// Returns 0 with the serial in buf, or -1 with the error word set; the two argument checks run
// before the file is touched.
extern "C" int VLIBCDvosSerialGet(char *buf, int size) {
    if (buf == nullptr) {
        VLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "NULL != buf", 0);
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (size <= 0) {
        VLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 < size", 0);
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    switch (vela::ReadSerialFile(VLIB_DVOS_SERIAL_PATH, buf, size)) {
        case vela::SerialRead::kOk:
            return 0;
        // A serial that does not fit still returns 0, but the error word is left as a bad
        // parameter, so only VLIBCErrGet tells this case from a full read.
        case vela::SerialRead::kTooSmall:
            VLIBCErrSet(VLIB_ERR_BAD_PARAM, kUnit, __LINE__);
            return 0;
        case vela::SerialRead::kOpenFailed:
            return VLIB_FAIL(VLIB_ERR_OPEN, -1);
        case vela::SerialRead::kReadFailed:
            return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    // Reached only for a result outside the four listed.
    return -1;
}
