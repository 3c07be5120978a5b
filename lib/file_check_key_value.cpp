// VLIBCFileCheckKeyValue: whether one key of a key-value file holds the expected text, ignoring
// ASCII case; any failure reads as "no".
#include <strings.h>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/file_check_key_value";

// Values of 512 bytes or more do not fit and read as a failure.
constexpr int kValueSize = 512;

}  // namespace

extern "C" int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected) {
    if (path == nullptr || key == nullptr || expected == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
    }
    char value[kValueSize] = {};
    const int result = VLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    if (result < 0) {
        VLOG_ERRWORD(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed ", key);
        return 0;
    }
    if (result == 0) {
        return 0;
    }
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
