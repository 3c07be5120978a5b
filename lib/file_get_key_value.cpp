// VLIBCFileGetKeyValue: reads the value of one key of a key-value file into the caller's buffer,
// or only its length; lines of any length, never writing past the buffer.

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_get_key_value";

int GetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
    int openCode = 0;
    vela::UniqueFd file(vela::kv::OpenFileForReading(path, &openCode));
    if (!file) {
        return VLIB_FAIL(openCode, -1);
    }

    const std::string_view wanted(key);
    const bool lastMatch = (flags & VLIB_KV_LAST_MATCH) != 0;
    // Length plus one of the value of the deciding line; 0 while no line gave a value.
    int needed = 0;
    bool atEnd = true;
    std::string scratch;
    std::string value;
    vela::kv::LineReader reader(file.get());
    std::string_view raw;
    while (reader.Next(&raw)) {
        const std::string_view text = vela::kv::LineText(raw);
        vela::kv::Piece keyPiece;
        if (!vela::kv::LineCarriesKey(text, wanted, &keyPiece, &scratch)) {
            continue;
        }
        // Each line with the key decides anew: the first one, or with lastMatch the last one.
        needed = 0;
        if (vela::kv::LineValue(text, keyPiece, &value)) {
            if (value.size() >= static_cast<size_t>(INT_MAX)) {
                return VLIB_FAIL(VLIB_ERR_BUFFER_TOO_SMALL, -1);
            }
            needed = static_cast<int>(value.size()) + 1;
            if (buf != nullptr && needed <= size) {
                memcpy(buf, value.c_str(), static_cast<size_t>(needed));
            }
        }
        if (!lastMatch) {
            atEnd = false;
            break;
        }
    }
    if (atEnd && reader.Failed()) {
        return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    if (buf != nullptr && needed > size) {
        return VLIB_FAIL(VLIB_ERR_BUFFER_TOO_SMALL, -1);
    }
    if (needed == 0) {
        return VLIB_FAIL(VLIB_ERR_KEY_NOT_FOUND, 0);
    }
    return needed;
}

}  // namespace

extern "C" int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size,
                                    int flags) {
    // A negative size with a buffer is no bad parameter: the search runs, and a value found does
    // not fit.
    if (flags < 0 || path == nullptr || key == nullptr || (buf == nullptr && size != 0)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return GetKeyValue(path, key, buf, size, flags); });
}
