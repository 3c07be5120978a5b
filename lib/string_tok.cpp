// VLIBCStrTok: appends the non-empty tokens of a string to a list, leaving the string unchanged.
#include "vlib_string.h"
#include "vlib_string_internal.h"

namespace {
constexpr char kUnit[] = "lib/string_tok";
}  // namespace

extern "C" int VLIBCStrTok(const char *s, const char *delims, VLIBSzList **plist) {
    return vela::str::AppendTokens(kUnit, __LINE__, s, delims, plist, VLIBCStrNextToken);
}
