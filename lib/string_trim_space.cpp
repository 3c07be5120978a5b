// VLIBCStrTrimSpace: trims space, tab, LF and CR at both ends and then one pair of enclosing
// double quotes, into a buffer or in place; an output that overlaps the text after its start is
// refused.
#include <climits>
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {

constexpr char kUnit[] = "lib/string_trim_space";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

extern "C" int VLIBCStrTrimSpace(char *s, char *out) {
    if (s == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const size_t len = strlen(s);
    if ((out > s && out <= s + len) || len > INT_MAX) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    char *dst = out == nullptr ? s : out;
    const char *begin = s;
    const char *end = s + len;
    while (begin < end && IsBlank(*begin)) {
        ++begin;
    }
    while (end > begin && IsBlank(end[-1])) {
        --end;
    }
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    const size_t n = static_cast<size_t>(end - begin);
    memmove(dst, begin, n);
    dst[n] = '\0';
    return static_cast<int>(n);
}
