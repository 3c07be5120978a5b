// VLIBCStrTok: appends the non-empty tokens of a string to a list, leaving the string unchanged.
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/string_tok";
}  // namespace

extern "C" int VLIBCStrTok(const char *s, const char *delims, VLIBSzList **plist) {
    if (delims == nullptr || plist == nullptr || s == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::UniqueMalloc<char> copy(strdup(s));
    if (!copy) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    char *cursor = copy.get();
    int appended = 0;
    while (const char *token = VLIBCStrNextToken(&cursor, delims)) {
        if (VLIBCSzListPush(plist, token) < 0) {
            return -1;
        }
        ++appended;
    }
    return appended;
}
