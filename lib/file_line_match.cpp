// VLIBCFileLineMatch: whether a pattern occurs at the start, at the end or
// anywhere in a text, optionally ignoring case (Unicode upper-casing); comment
// texts never match.
#include <cstring>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_string.h"

namespace {

constexpr char kUnit[] = "lib/file_line_match";

// Upper-cases `text` into a buffer of its own size: a text that grows beyond it
// (as "ß" does to "SS") becomes empty. False when the upper-casing fails.
bool Upper(std::string *text) {
    std::string upper(text->size() + 1, '\0');
    if (VLIBCUnicodeUtf8StrUpper(text->c_str(), upper.data(), static_cast<int>(upper.size())) < 0) {
        return false;
    }
    upper.resize(strlen(upper.c_str()));
    *text = std::move(upper);
    return true;
}

int LineMatch(const char *textArgument, const char *patternArgument, int flags) {
    std::string text(textArgument);
    std::string pattern(patternArgument);
    if ((flags & VLIB_MATCH_NOCASE) != 0 && (!Upper(&text) || !Upper(&pattern))) {
        return 0;
    }
    if ((flags & VLIB_MATCH_PREFIX) != 0) {
        return text.compare(0, pattern.size(), pattern) == 0 ? 1 : 0;
    }
    if ((flags & VLIB_MATCH_SUFFIX) != 0) {
        const size_t lf = text.rfind('\n');
        const size_t end = lf == std::string::npos ? text.size() : lf;
        return end >= pattern.size() &&
                       text.compare(end - pattern.size(), pattern.size(), pattern) == 0
                   ? 1
                   : 0;
    }
    return text.find(pattern) != std::string::npos ? 1 : 0;
}

}  // namespace

extern "C" int VLIBCFileLineMatch(const char *text, const char *pattern, int flags) {
    if (text == nullptr || pattern == nullptr || flags < 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
    }
    if (text[0] == ';' || text[0] == '#') {
        return 0;
    }
    return VLIB_GUARD_ALLOC(0, [&] { return LineMatch(text, pattern, flags); });
}
