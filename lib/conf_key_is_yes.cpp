// VLIBCConfKeyIsYes: whether a key of the factory defaults file reads "yes", ignoring case; a
// missing file, key or over-long value reads as "no".
#include <strings.h>

#include "vlib_file.h"

namespace {

// Answers yes or no and records no failure of its own.
[[maybe_unused]] constexpr char kUnit[] = "lib/conf_key_is_yes";

// "yes" and its terminator fit; a value of five bytes or more is a failure and reads as "no".
constexpr int kValueSize = 5;

}  // namespace

extern "C" int VLIBCConfKeyIsYes(const char *key) {
    if (key == nullptr) {
        return 0;
    }
    char value[kValueSize] = {};
    if (VLIBCFileGetKeyValue(vela::kDefaultsInfoConf, key, value, sizeof value, 0) <= 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
