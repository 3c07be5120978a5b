// The manifest of a signed update directory, "SHA256SUMS", as sha256sum writes it: one line per
// regular file of the tree, 64 lowercase hex digits, two blanks and the file's path relative to the
// directory. It is outside input: the reader is strict and bounded, and names the first line it
// refuses and why.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater::signature {

inline constexpr char kSumsFileName[] = "SHA256SUMS";
inline constexpr char kSumsSignatureFileName[] = "SHA256SUMS.minisig";
// The largest manifest read, the most lines it may hold and the longest name of a line.
inline constexpr size_t kSumsFileMax = size_t{16} << 20;
inline constexpr size_t kSumsEntriesMax = 100000;
inline constexpr size_t kListedNameMax = 4095;

using Sha256 = std::array<uint8_t, 32>;

struct SumsEntry {
    std::string name;
    Sha256 hash{};
};

// Whether `name` may be listed: relative, no empty, "." or ".." component, no trailing '/', no
// backslash or control character, at most kListedNameMax bytes, and not one of the two files of
// the signature. False with `why` set otherwise.
bool ListableName(std::string_view name, std::string *why);

// Reads a whole manifest into `entries` (in file order). False with `reason` naming the line
// ("line 3: ...") for a line that is not "<64 lowercase hex>  <name>\n", a name that ListableName
// refuses, a name listed twice, a file over the bounds or without a final newline.
bool ParseSha256Sums(std::string_view text, std::vector<SumsEntry> *entries, std::string *reason);

// The 64 lowercase hex digits of `hash`.
std::string HexOf(const Sha256 &hash);

// The manifest line of `name`, newline included.
std::string Sha256SumsLine(const std::string &name, const Sha256 &hash);

}  // namespace updater::signature
