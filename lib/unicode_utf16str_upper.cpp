// VLIBCUnicodeUtf16StrUpper: upper-cases UTF-16 text with the root locale's rules into a malloc'd
// buffer that is enlarged when the result and its terminator do not fit.
#include <unicode/ustring.h>

#include <climits>
#include <cstdlib>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/unicode_utf16str_upper";
}  // namespace

extern "C" int VLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **pdst, int cap) {
    if (pdst == nullptr || *pdst == nullptr || src == nullptr || cap <= 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*pdst, cap, src, -1, "", &status);
    // A result that exactly fills the buffer is not terminated (ICU only warns): it is enlarged
    // like one that does not fit, so that the text handed back always ends with its terminator.
    if (U_SUCCESS(status) && length < cap) {
        return length;
    }
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR && length < cap) {
        return VLIB_FAIL(VLIB_ERR_UNICODE, -1);
    }
    if (length < 0 || length >= INT_MAX) {
        return VLIB_FAIL(VLIB_ERR_UNICODE, -1);
    }
    const int32_t bigger = length + 1;
    auto *grown = static_cast<UChar *>(realloc(*pdst, sizeof(UChar) * static_cast<size_t>(bigger)));
    if (grown == nullptr) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    *pdst = grown;
    status = U_ZERO_ERROR;
    length = u_strToUpper(grown, bigger, src, -1, "", &status);
    if (U_FAILURE(status) || length >= bigger) {
        return VLIB_FAIL(VLIB_ERR_UNICODE, -1);
    }
    return length;
}
