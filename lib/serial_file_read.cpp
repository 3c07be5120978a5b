// Reads one serial file: at most 35 bytes, one trailing line feed dropped, never a partial copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vlib_identity.h"
#include "vlib_scoped.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "lib/serial_file_read";

}  // namespace

namespace vela {

// Returns kOpenFailed or kReadFailed with buf untouched, and kTooSmall with the first size bytes
// of buf zeroed. Reads stop at end of file or after VLIB_SERIAL_MAX bytes, whichever comes first.
SerialRead ReadSerialFile(const char *path, char *buf, int size) {
    UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file) {
        return SerialRead::kOpenFailed;
    }
    // The extra zeroed byte keeps the copy terminated even when a full VLIB_SERIAL_MAX bytes are
    // read.
    char serial[VLIB_SERIAL_MAX + 1] = {};
    size_t length = 0;
    while (length < VLIB_SERIAL_MAX) {
        ssize_t got = read(file.get(), serial + length, VLIB_SERIAL_MAX - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return SerialRead::kReadFailed;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    // The length is taken up to the first NUL, so any bytes after a NUL inside the file are
    // dropped.
    length = strlen(serial);
    if (length > 0 && serial[length - 1] == '\n') {
        serial[--length] = '\0';
    }
    // buf must also hold the terminator: "AB12\n" becomes length 4, so size 4 gives kTooSmall and
    // size 5 fits.
    if (static_cast<size_t>(size) <= length) {
        memset(buf, 0, static_cast<size_t>(size));
        return SerialRead::kTooSmall;
    }
    // The copy includes the terminator.
    memcpy(buf, serial, length + 1);
    return SerialRead::kOk;
}

}  // namespace vela
