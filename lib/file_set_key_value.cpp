// VLIBCFileSetKeyValue: sets one key of a key-value file by replacing the file atomically (also a
// file that did not exist yet); on failure the file is untouched and no temporary file remains.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_set_key_value";

// A new file gets what creating it directly would give: 0666 less the umask.
constexpr mode_t kNewFileMode = 0666;
// A copy of an existing file is private until it has the original's owner and mode.
constexpr mode_t kCopyMode = 0600;

bool WriteAll(FILE *stream, std::string_view bytes) {
    return bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

// Whether a reader would find `key` again on the line written for it: not empty, no '=' or LF,
// not a comment, and unchanged by trimming and unquoting.
bool KeyIsWritable(std::string_view key) {
    if (key.empty() || vela::kv::IsCommentLine(key) ||
        key.find_first_of("=\n") != std::string_view::npos) {
        return false;
    }
    std::string trimmed;
    vela::kv::TrimUnquote(key, &trimmed);
    return trimmed == key;
}

int CreateFile(const char *path, std::string_view key, const char *value, const char *format) {
    std::string line;
    vela::kv::FormatLine(format, key, value, &line);
    vela::kv::Replacement out;
    if (out.Begin(path, kNewFileMode) != 0) {
        return -1;
    }
    if (!WriteAll(out.stream(), line)) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    if (out.Commit() != 0) {
        return -1;
    }
    return 1;
}

int SetKeyValue(const char *path, const char *key, const char *value, const char *format) {
    vela::UniqueFd in(vela::kv::OpenForReading(path, /*nonBlocking=*/true));
    if (!in) {
        if (errno == ENOENT) {
            return CreateFile(path, key, value, format);
        }
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    struct stat status {};
    if (fstat(in.get(), &status) != 0) {
        return VLIB_FAIL(VLIB_ERR_STAT, -1);
    }
    // A directory, and equally a device or FIFO, is not a file to replace.
    if (!S_ISREG(status.st_mode)) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }

    vela::kv::Replacement out;
    if (out.Begin(path, kCopyMode) != 0) {
        return -1;
    }
    out.SetOwnerAndMode(status.st_uid, status.st_gid, status.st_mode);

    const std::string_view wanted(key);
    bool replaced = false;
    bool endsWithLf = true;
    std::string scratch;
    std::string line;
    vela::kv::LineReader reader(in.get());
    std::string_view raw;
    while (reader.Next(&raw)) {
        endsWithLf = raw.back() == '\n';
        const std::string_view text = vela::kv::LineText(raw);
        vela::kv::Piece keyPiece;
        if (!vela::kv::LineCarriesKey(text, wanted, &keyPiece, &scratch)) {
            if (!WriteAll(out.stream(), raw)) {
                return VLIB_FAIL(VLIB_ERR_WRITE, -1);
            }
            continue;
        }
        if (replaced) {
            continue;  // a later line with the key is dropped
        }
        replaced = true;
        // The key keeps the text it had on the line: blanks, quotes and any leading '='.
        std::string_view keyText = text.substr(0, keyPiece.end);
        if (!keyText.empty() && keyText.back() == '\n') {
            keyText.remove_suffix(1);
        }
        line.clear();
        vela::kv::FormatLine(format, keyText, value, &line);
        if (!WriteAll(out.stream(), line)) {
            return VLIB_FAIL(VLIB_ERR_WRITE, -1);
        }
    }
    if (reader.Failed()) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    if (!replaced) {
        line.clear();
        if (!endsWithLf) {
            line.push_back('\n');
        }
        vela::kv::FormatLine(format, wanted, value, &line);
        if (!WriteAll(out.stream(), line)) {
            return VLIB_FAIL(VLIB_ERR_WRITE, -1);
        }
    }
    if (out.Commit() != 0) {
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value,
                                    const char *format) {
    if (format == nullptr) {
        format = vela::kDefaultKeyValueFormat;
    }
    if (path == nullptr || key == nullptr || value == nullptr || strchr(value, '\n') != nullptr ||
        !vela::kv::FormatIsValid(format)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] {
        if (!KeyIsWritable(key)) {
            return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
        }
        return SetKeyValue(path, key, value, format);
    });
}
