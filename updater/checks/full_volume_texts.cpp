// The user texts of the volume-wide check: read from the strings file, filled in without printf,
// cut at character boundaries, and made safe as one value of the reason file.
#include <string>
#include <string_view>
#include <vector>

#include "updater/checks/full_volume_check.h"
#include "vlib_file.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater_util";

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Longest UTF-8 sequence less its lead byte: how far a cut may move back.
constexpr size_t kMaxContinuation = 3;

}  // namespace

namespace updater::checks {

std::string FormatUserText(std::string_view format, std::string_view arg) {
    std::string text;
    text.reserve(format.size() + arg.size());
    bool argUsed = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (format[i] == '%' && next == '%') {
            text += '%';
            ++i;
        } else if (format[i] == '%' && next == 's' && !argUsed) {
            text += arg;
            argUsed = true;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string CutText(std::string_view text, size_t max) {
    if (text.size() <= max) {
        return std::string(text);
    }
    size_t cut = max;
    for (size_t back = 0; back < kMaxContinuation && cut > 0 && IsUtf8Continuation(text[cut]);
         ++back) {
        --cut;
    }
    if (IsUtf8Continuation(text[cut])) {
        cut = max;  // not UTF-8 there: a byte cut is as good as any
    }
    return std::string(text.substr(0, cut));
}

std::string ReasonFileValue(std::string_view text) {
    std::string value(text);
    for (char &c : value) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return value;
}

std::string ReadUserText(const std::string &stringsPath, const char *key) {
    std::vector<char> buffer(kReasonMax + 1, '\0');
    if (VLIBCFileGetKeyValue(stringsPath.c_str(), key, buffer.data(),
                             static_cast<int>(buffer.size()), 0) <= 0) {
        VLOG_ERRWORD(LOG_ERR, "Failed to find key ");
        return "";
    }
    return std::string(buffer.data());
}

}  // namespace updater::checks
