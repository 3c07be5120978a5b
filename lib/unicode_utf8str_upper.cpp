// VLIBCUnicodeUtf8StrUpper: upper-cases UTF-8 text into a caller's buffer, writing the whole text
// or the empty string (never a cut one), and tells the full length either way.
#include <unicode/ustring.h>

#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/unicode_utf8str_upper";
}  // namespace

extern "C" int VLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int size) {
    if (src == nullptr || size < 0 || (size > 0 && dst == nullptr)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (*src == '\0') {
        if (size > 0) {
            *dst = '\0';
        }
        return 0;
    }
    vela::UniqueMalloc<UChar> upper = vela::UnicodeUpperUtf16(src);
    if (!upper) {
        return -1;
    }
    const int32_t upperLen = u_strlen(upper.get());
    const auto utf8Cap = static_cast<int32_t>(6 * static_cast<int64_t>(upperLen) + 1);
    vela::UniqueMalloc<char> utf8(static_cast<char *>(malloc(static_cast<size_t>(utf8Cap))));
    if (!utf8) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf8Len = 0;
    u_strToUTF8(utf8.get(), utf8Cap, &utf8Len, upper.get(), upperLen, &status);
    if (U_FAILURE(status) || utf8Len >= utf8Cap) {
        return VLIB_FAIL(VLIB_ERR_UNICODE, -1);
    }
    if (size > 0) {
        if (utf8Len >= size) {
            *dst = '\0';
        } else {
            memcpy(dst, utf8.get(), static_cast<size_t>(utf8Len) + 1);
        }
    }
    return utf8Len;
}
