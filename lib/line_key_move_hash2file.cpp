// VLIBILineKeyMoveHash2File: the per-line step of VLIBCFileSetKeys; drops a
// line whose key is to be removed, rewrites one whose key is to be set, and
// takes that key out of its hash.
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/line_key_move_hash2file";

int MoveLine(const char *line, FILE *out, VLIBSzHash *set, VLIBSzHash *remove, const char *format) {
    std::string trimmed;
    vela::kv::TrimUnquote(line, &trimmed);
    vela::kv::Piece keyPiece;
    if (vela::kv::IsCommentLine(trimmed) || !vela::kv::FirstPiece(trimmed, "=", &keyPiece)) {
        return 0;
    }
    std::string key;
    vela::kv::TrimUnquote(keyPiece.Of(trimmed), &key);

    if (remove != nullptr && VLIBCSzHashGetValue(remove, key.c_str()) != nullptr) {
        if (VLIBCSzHashRemoveKey(remove, key.c_str()) == nullptr) {
            VLOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key.c_str());
            return -1;
        }
        return 1;
    }
    const char *value = VLIBCSzHashGetValue(set, key.c_str());
    if (value == nullptr) {
        return 0;
    }
    // A value with an LF would put a line of its own into the file.
    if (std::string_view(value).find('\n') != std::string_view::npos) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    std::string written;
    if (!vela::kv::FormatLine(format, key, value, &written)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (!written.empty() && fwrite(written.data(), 1, written.size(), out) != written.size()) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    if (VLIBCSzHashRemoveKey(set, key.c_str()) == nullptr) {
        VLOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key.c_str());
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int VLIBILineKeyMoveHash2File(const char *line, FILE *out, VLIBSzHash *set,
                                         VLIBSzHash *remove, const char *format) {
    if (line == nullptr || out == nullptr || set == nullptr || format == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return MoveLine(line, out, set, remove, format); });
}
