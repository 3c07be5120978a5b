// Pieces that the key-value file operations share: the line format (comment rule, key piece,
// value piece, trimming and unquoting), a reader of whole lines and the line formatter; the atomic
// replacement of a file by a temporary file beside it is vlib_file_replace.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "vlib_file_replace.h"
#include "vlib_scoped.h"
#include "vlib_szlist.h"

namespace vela::kv {

// The text of a raw line as far as keys and values go: the bytes before its first NUL.
inline std::string_view LineText(std::string_view raw) {
    return raw.substr(0, raw.find('\0'));
}

// A comment line starts with ';' or '#' in its very first byte.
inline bool IsCommentLine(std::string_view text) {
    return !text.empty() && (text.front() == ';' || text.front() == '#');
}

// A non-empty piece [begin, end) of a text; `end` is where the delimiter that ends it stands, or
// the text's size.
struct Piece {
    size_t begin = 0;
    size_t end = 0;
    std::string_view Of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// The first non-empty piece of `text` split at any of `delims` (as strtok would find it); false
// when there is none.
bool FirstPiece(std::string_view text, std::string_view delims, Piece *piece);

// Removes blanks (space, tab, CR, LF) at both ends of `in` and then one enclosing pair of '"',
// into `out`. `in` must hold no NUL byte.
void TrimUnquote(std::string_view in, std::string *out);

// Whether the line text `text` carries `key`: not a comment, and its first non-empty '='-piece,
// trimmed and unquoted, equals `key`. On a match `*keyPiece` is that piece. `scratch` is work
// space that callers reuse from line to line.
bool LineCarriesKey(std::string_view text, std::string_view key, Piece *keyPiece,
                    std::string *scratch);

// The value of a line text whose key piece is `keyPiece`, trimmed and unquoted, into `*value`;
// false when the line has no value (no '=' after the key piece, or nothing but the line end).
bool LineValue(std::string_view text, const Piece &keyPiece, std::string *value);

// Appends format(key, value) to `*out`. The format's conversions may only be "%s" (the first
// takes the key, the second the value, no more than two) and "%%"; false for any other format.
bool FormatLine(std::string_view format, std::string_view key, std::string_view value,
                std::string *out);

// Whether `format` is one that FormatLine takes.
bool FormatIsValid(std::string_view format);

// Reads a file one whole line (LF included) at a time, whatever its length.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next raw line (it stays valid until the next call); the last line of a file may lack
    // its LF. False at the end of the file or on a read error (see Failed); a line cut short by
    // a read error is not handed out.
    bool Next(std::string_view *line);
    // Whether reading stopped because of a read error rather than the end of the file.
    bool Failed() const { return failed_; }

  private:
    int fd_;
    std::string buffer_;
    size_t start_ = 0;  // first byte not handed out yet
    size_t end_ = 0;    // end of the bytes read
    bool atEnd_ = false;
    bool failed_ = false;
};

// Opens `path` for reading (close-on-exec). With `nonBlocking` the open does not wait for a
// FIFO's writer. An invalid descriptor with errno on failure.
UniqueFd OpenForReading(const char *path, bool nonBlocking = false);

// Opens a file that the readers read: not a directory. On failure an invalid descriptor, with
// `*code` set to the code the caller records (0x0900 open failed or a directory, 0x2700 fstat
// failed).
UniqueFd OpenFileForReading(const char *path, int *code);

}  // namespace vela::kv
