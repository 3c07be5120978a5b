// VLIBCStrNextToken: the next non-empty token of a writable string, cut in place as by strsep.
#include <cstring>

#include "vlib_string.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/string_next_token";
}  // namespace

extern "C" char *VLIBCStrNextToken(char **cursor, const char *delims) {
    if (cursor == nullptr || *cursor == nullptr || delims == nullptr) {
        return nullptr;
    }
    for (;;) {
        char *token = strsep(cursor, delims);
        if (token == nullptr || *token != '\0') {
            return token;
        }
    }
}
