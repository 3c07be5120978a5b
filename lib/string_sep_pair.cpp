// VLIBCStrSepPair: splits "key = value" at the first '=' and appends the trimmed, unquoted key and
// value to a list.
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/string_sep_pair";
}  // namespace

extern "C" int VLIBCStrSepPair(const char *s, VLIBSzList **plist) {
    if (s == nullptr || plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::UniqueMalloc<char> copy(strdup(s));
    if (!copy) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    char *key = copy.get();
    char *equals = strchr(key, '=');
    if (equals == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    *equals = '\0';
    char *value = equals + 1;
    if (VLIBCStrTrimSpace(key, nullptr) <= 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (VLIBCSzListPush(plist, key) < 0) {
        return -1;
    }
    if (VLIBCStrTrimSpace(value, nullptr) < 0 || VLIBCSzListPush(plist, value) < 0) {
        return -1;
    }
    return 0;
}
