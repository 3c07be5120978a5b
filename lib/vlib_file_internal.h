// Pieces that the key-value file operations share: the line format (comment rule, key piece,
// value piece, trimming and unquoting), a reader of whole lines, the line formatter, and the
// atomic replacement of a file by a temporary file beside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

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

// Replaces a file atomically: a temporary file "<path>.XXXXXX" is created beside it, written
// through stream(), then flushed, synced, given its owner and mode, closed and renamed onto the
// path by Commit(). Until Commit() succeeds, the temporary file is removed with this object.
// Failures record the error word: 0x0900 (creating the temporary file or its stream), 0x0B00
// (flush, sync, owner, mode, close), 0x2800 (rename; errno is kept for the caller's message).
class Replacement {
  public:
    Replacement() = default;
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Creates the temporary file with permission bits `createMode` (the umask applies). 0 or -1.
    int Begin(const std::string &path, mode_t createMode);
    FILE *stream() const { return stream_.get(); }
    // Gives the file `uid`, `gid` and mode `mode & 07777` before it is renamed; without it the
    // file keeps the owner and mode it was created with.
    void SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);
    // Flushes, syncs, sets owner and mode, closes, renames and syncs the directory. 0 or -1.
    int Commit();

  private:
    std::string path_;
    std::string tempPath_;
    UniqueFile stream_;
    bool setOwner_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t mode_ = 0;
};

}  // namespace vela::kv
