// The SHA256SUMS reader and line writer: every line is checked whole before it is taken.
#include "updater/signature/sha256_sums.h"

#include <unordered_map>

namespace updater::signature {
namespace {

constexpr size_t kHexDigits = 64;

// Only lowercase digits count: 'A' to 'F' give -1, so a manifest written in capital hex is
// refused.
int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

// Reads exactly 64 digits, two per byte, high digit first; the caller guarantees `hex` holds at
// least that many. "a3" becomes 0xa3.
bool ParseHash(std::string_view hex, Sha256 *hash) {
    for (size_t i = 0; i < hash->size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        (*hash)[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::string Quoted(std::string_view name) {
    std::string quoted(1, '"');
    quoted.append(name).push_back('"');
    return quoted;
}

}  // namespace

bool ListableName(std::string_view name, std::string *why) {
    if (name.empty()) {
        *why = "an empty name";
        return false;
    }
    if (name.size() > kListedNameMax) {
        *why = "a name longer than " + std::to_string(kListedNameMax) + " bytes";
        return false;
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
            *why = "the name " + Quoted(name) + " holds a backslash or a control character";
            return false;
        }
    }
    if (name.front() == '/') {
        *why = "the name " + Quoted(name) + " is absolute";
        return false;
    }
    // Splits on '/' and checks each component. The loop runs once past the last slash, so a
    // trailing '/' yields an empty last component: "a/b/" gives "a", "b", "" and is refused, as is
    // "a//b".
    size_t at = 0;
    while (at <= name.size()) {
        const size_t end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        if (part == "..") {
            *why = "the name " + Quoted(name) + " contains \"..\"";
            return false;
        }
        if (part.empty() || part == ".") {
            *why = "the name " + Quoted(name) + " has an empty or \".\" component";
            return false;
        }
        at = end + 1;
    }
    // Only whole names are compared, so "sub/SHA256SUMS" passes.
    if (name == kSumsFileName || name == kSumsSignatureFileName) {
        *why = "the name " + Quoted(name) + " is a file of the signature itself";
        return false;
    }
    return true;
}

bool ParseSha256Sums(std::string_view text, std::vector<SumsEntry> *entries, std::string *reason) {
    entries->clear();
    if (text.size() > kSumsFileMax) {
        *reason = "it is larger than " + std::to_string(kSumsFileMax) + " bytes";
        return false;
    }
    // With the final newline guaranteed, every find below hits a '\n', so `end` is never npos. An
    // empty text yields no entries and succeeds.
    if (!text.empty() && text.back() != '\n') {
        *reason = "its last line does not end with a newline";
        return false;
    }
    std::unordered_map<std::string, size_t> lineOf;
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::string where = "line " + std::to_string(++number) + ": ";
        // The count is raised before the check, so the line after kSumsEntriesMax is the one
        // refused.
        if (number > kSumsEntriesMax) {
            *reason = "it has more than " + std::to_string(kSumsEntriesMax) + " lines";
            return false;
        }
        SumsEntry entry;
        // A line needs at least 67 bytes: 64 digits, two blanks and a one-byte name. Everything
        // after the blanks is the name, spaces included.
        if (line.size() < kHexDigits + 3 || line.substr(kHexDigits, 2) != "  " ||
            !ParseHash(line.substr(0, kHexDigits), &entry.hash)) {
            *reason = where + "not \"<64 lowercase hex digits>  <name>\"";
            return false;
        }
        entry.name = line.substr(kHexDigits + 2);
        std::string why;
        if (!ListableName(entry.name, &why)) {
            *reason = where + why;
            return false;
        }
        // `lineOf` remembers each name's first line, so the duplicate message can point back to
        // it.
        const auto [first, fresh] = lineOf.emplace(entry.name, number);
        if (!fresh) {
            *reason = where + Quoted(entry.name) + " is listed twice (first on line " +
                      std::to_string(first->second) + ")";
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

// Each byte becomes two digits, high nibble first: 0x0f becomes "0f".
std::string HexOf(const Sha256 &hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexDigits);
    for (const uint8_t byte : hash) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xf]);
    }
    return hex;
}

// Writes the name unchecked, in the form ParseSha256Sums reads. TreeManifest checks each name with
// ListableName before calling this.
std::string Sha256SumsLine(const std::string &name, const Sha256 &hash) {
    return HexOf(hash) + "  " + name + "\n";
}

}  // namespace updater::signature
