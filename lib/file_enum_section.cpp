// VLIBCFileEnumSection: appends the names of the "[section]" header lines of a file to a string
// list.

#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_enum_section";

// Header lines longer than this (LF included) end the listing with a failure.
constexpr size_t kMaxHeaderLine = 1023;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A header starts with '[' and its last byte that is not white space is ']'.
bool IsSectionHeader(std::string_view text) {
    if (text.empty() || text.front() != '[') {
        return false;
    }
    size_t last = text.size();
    while (last > 0 && IsSpace(text[last - 1])) {
        --last;
    }
    return text[last - 1] == ']';
}

int EnumSection(const char *path, VLIBSzList **plist) {
    int openCode = 0;
    vela::UniqueFd file(vela::kv::OpenFileForReading(path, &openCode));
    if (!file) {
        return VLIB_FAIL(openCode, -1);
    }
    std::string header;
    vela::kv::LineReader reader(file.get());
    std::string_view raw;
    while (reader.Next(&raw)) {
        const std::string_view text = vela::kv::LineText(raw);
        if (!IsSectionHeader(text)) {
            continue;
        }
        if (raw.size() > kMaxHeaderLine) {
            return -1;
        }
        vela::kv::TrimUnquote(text, &header);
        const size_t open = header.find('[');
        const size_t close = header.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close <= open) {
            continue;
        }
        header.resize(close);
        if (VLIBCSzListPush(plist, header.c_str() + open + 1) < 0) {
            return -1;
        }
    }
    if (reader.Failed()) {
        return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    return (*plist)->count;
}

}  // namespace

extern "C" int VLIBCFileEnumSection(const char *path, VLIBSzList **plist) {
    if (path == nullptr || plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return EnumSection(path, plist); });
}
