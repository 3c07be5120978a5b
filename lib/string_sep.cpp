// VLIBCStrSep: appends every token of a string to a list, empty ones included, leaving the string
// unchanged.
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/string_sep";
}  // namespace

extern "C" int VLIBCStrSep(const char *s, const char *delims, VLIBSzList **plist) {
    if (delims == nullptr || plist == nullptr || s == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::UniqueMalloc<char> copy(strdup(s));
    if (!copy) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    char *cursor = copy.get();
    int appended = 0;
    while (const char *token = strsep(&cursor, delims)) {
        if (VLIBCSzListPush(plist, token) < 0) {
            return -1;
        }
        ++appended;
    }
    return appended;
}
