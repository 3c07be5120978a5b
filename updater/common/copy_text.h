// Copying text into fixed-size text fields: the driver settings and the records of the checks.
#pragma once

#include <cstddef>
#include <cstring>

namespace updater {

// What CopyText does with a text longer than the field holds.
enum class TooLong {
    kCut,     // the field takes as much of the text as fits
    kRefuse,  // the field is left as it was: a cut path would name another place
};

// Copies `text` (null: the empty text) into `field` of `size` bytes, always terminated. Returns
// whether the whole text was copied; a text that does not fit is cut to size - 1 characters, or
// with TooLong::kRefuse not copied at all. Reads no more of `text` than `size` bytes.
inline bool CopyText(char *field, size_t size, const char *text, TooLong tooLong = TooLong::kCut) {
    if (size == 0) {
        return false;
    }
    if (text == nullptr) {
        text = "";
    }
    const size_t length = strnlen(text, size);
    const bool fits = length < size;
    if (!fits && tooLong == TooLong::kRefuse) {
        return false;
    }
    const size_t copied = fits ? length : size - 1;
    memcpy(field, text, copied);
    field[copied] = '\0';
    return fits;
}

template <size_t N>
bool CopyText(char (&field)[N], const char *text, TooLong tooLong = TooLong::kCut) {
    return CopyText(field, N, text, tooLong);
}

}  // namespace updater
