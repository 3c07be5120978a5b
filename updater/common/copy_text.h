// Copying text into the fixed-size fields of the checks' records.
#pragma once

#include <cstring>

namespace updater::checks {

// Copies `src` into `dst` of `size` bytes, cut to size - 1 characters, always terminated.
inline void CopyCut(char *dst, size_t size, const char *src) {
    if (size == 0) {
        return;
    }
    const size_t length = strnlen(src, size - 1);
    memcpy(dst, src, length);
    dst[length] = '\0';
}

template <size_t N>
void CopyCut(char (&dst)[N], const char *src) {
    CopyCut(dst, N, src);
}

}  // namespace updater::checks
