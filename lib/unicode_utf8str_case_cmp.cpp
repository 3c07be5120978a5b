// VLIBCUnicodeUtf8StrCaseCmp: orders two UTF-8 texts ignoring case (both upper-cased, then
// compared by the root collator); every work buffer is freed on every path.
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/unicode_utf8str_case_cmp";
}  // namespace

namespace vela {

// Converts UTF-8 to upper-cased UTF-16, or returns null on an over-long text, an allocation
// failure or a conversion failure.
UniqueMalloc<UChar> UnicodeUpperUtf16(const char *text) {
    const size_t len = strlen(text);
    if (len > kUnicodeMaxBytes) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    // A UTF-16 text never has more units than its UTF-8 form has bytes, so this always holds the
    // text and its terminator.
    const auto utf16Cap = static_cast<int32_t>(2 * len + 1);
    UniqueMalloc<UChar> utf16(
        static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(utf16Cap))));
    if (!utf16) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16Len = 0;
    u_strFromUTF8(utf16.get(), utf16Cap, &utf16Len, text, -1, &status);
    if (U_FAILURE(status) || utf16Len >= utf16Cap) {
        return VLIB_FAIL(VLIB_ERR_UNICODE, nullptr);
    }
    // Upper-casing can lengthen text ("ß" becomes "SS"); VLIBCUnicodeUtf16StrUpper enlarges this
    // guess when it is short.
    const auto upperCap = static_cast<int32_t>(2 * utf16Len + 1);
    UChar *upper = static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(upperCap)));
    if (upper == nullptr) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    const int upperLen = VLIBCUnicodeUtf16StrUpper(utf16.get(), &upper, upperCap);
    // Ownership is taken only after the call, because it may reallocate and replace upper; the
    // current buffer is freed on failure too.
    UniqueMalloc<UChar> owned(upper);
    if (upperLen < 0) {
        return nullptr;
    }
    return owned;
}

}  // namespace vela

// Returns -1, 0 or 1 as a orders before, equal to or after b, and -2 on any failure.
extern "C" int VLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -2);
    }
    UCollator *collator = VLIBCUnicodeOpenCollator();
    if (collator == nullptr) {
        return -2;
    }
    vela::UniqueMalloc<UChar> upperA = vela::UnicodeUpperUtf16(a);
    if (!upperA) {
        return -2;
    }
    vela::UniqueMalloc<UChar> upperB = vela::UnicodeUpperUtf16(b);
    if (!upperB) {
        return -2;
    }
    switch (ucol_strcoll(collator, upperA.get(), -1, upperB.get(), -1)) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        // Every result other than less or greater counts as equal.
        default:
            return 0;
    }
}
