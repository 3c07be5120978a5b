// VLIBCStrSep: appends every token of a string to a list, empty ones included, leaving the string
// unchanged.
#include <cstring>

#include "vlib_string.h"
#include "vlib_string_internal.h"

namespace {
constexpr char kUnit[] = "lib/string_sep";
}  // namespace

extern "C" int VLIBCStrSep(const char *s, const char *delims, VLIBSzList **plist) {
    return vela::str::AppendTokens(
        kUnit, __LINE__, s, delims, plist,
        [](char **cursor, const char *set) { return strsep(cursor, set); });
}
