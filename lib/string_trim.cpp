// VLIBCStrTrim: trims the characters of a set (default space, tab, LF, CR) at both ends, into a
// buffer or in place; an output that overlaps the text after its start is refused.
#include <climits>
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {
constexpr char kUnit[] = "lib/string_trim";
}  // namespace

extern "C" int VLIBCStrTrim(char *s, char *out, const char *set) {
    if (s == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const size_t len = strlen(s);
    if ((out > s && out <= s + len) || len > INT_MAX) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (set == nullptr) {
        set = " \t\n\r";
    }
    char *dst = out == nullptr ? s : out;
    const char *begin = s;
    const char *end = s + len;
    while (begin < end && strchr(set, *begin) != nullptr) {
        ++begin;
    }
    while (end > begin && strchr(set, end[-1]) != nullptr) {
        --end;
    }
    const size_t n = static_cast<size_t>(end - begin);
    memmove(dst, begin, n);
    dst[n] = '\0';
    return static_cast<int>(n);
}
