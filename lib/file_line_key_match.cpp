// VLIBCFileLineKeyMatch: whether one line of a key-value file carries a given key; cuts the line
// after its key piece as the key-value readers do.
#include <cstring>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"

namespace {

constexpr char kUnit[] = "lib/file_line_key_match";

}  // namespace

extern "C" int VLIBCFileLineKeyMatch(char *line, const char *key) {
    if (line == nullptr || key == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
    }
    return VLIB_GUARD_ALLOC(0, [&] {
        const std::string_view text(line);
        std::string scratch;
        vela::kv::Piece keyPiece;
        if (vela::kv::IsCommentLine(text) || !vela::kv::FirstPiece(text, "=", &keyPiece)) {
            return 0;
        }
        if (keyPiece.end < text.size()) {
            line[keyPiece.end] = '\0';
        }
        vela::kv::TrimUnquote(keyPiece.Of(text), &scratch);
        return scratch == key ? 1 : 0;
    });
}
