// Reading the version keys of a VERSION or configuration file into fixed-size buffers.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/common/copy_text.h"
#include "updater/common/fixed_paths.h"
#include "vlib_file.h"

namespace updater::checks {

inline std::string JoinPath(const char *dir, const char *name) {
    return std::string(dir) + "/" + name;
}

// Reads `key` into `buffer`, whose size (terminator included) bounds the accepted value. Returns
// the reader's result: above 0 when the key was read with a value, 0 when it is absent or its
// value is empty, below 0 when the reader failed (the value does not fit, the file cannot be
// read). The buffer is left empty unless a value was read.
inline int ReadKey(const std::string &path, const char *key, char *buffer, size_t size) {
    memset(buffer, 0, size);
    int result = VLIBCFileGetKeyValue(path.c_str(), key, buffer, static_cast<int>(size), 0);
    if (result <= 0) {
        memset(buffer, 0, size);
        return result;
    }
    return buffer[0] == '\0' ? 0 : result;
}
template <size_t N>
int ReadKey(const std::string &path, const char *key, char (&buffer)[N]) {
    return ReadKey(path, key, buffer, N);
}

// strtol semantics in base 10: leading blanks skipped, digits up to the first other character,
// 0 without digits.
inline int32_t ToInt32(const char *text) {
    return static_cast<int32_t>(strtol(text, nullptr, 10));
}
inline int64_t ToInt64(const char *text) {
    return static_cast<int64_t>(strtoll(text, nullptr, 10));
}

// Version code of a major and minor number: major * 100 + (minor mod 100).
inline int32_t VersionCode(int32_t major, int32_t minor) {
    return major * 100 + minor % 100;
}

}  // namespace updater::checks
