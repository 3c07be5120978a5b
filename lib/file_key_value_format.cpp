// The key-value line format shared by every reader and writer: key and value pieces, trimming and
// unquoting, the writers' line format, and a reader that returns lines whole, whatever their size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vlib_error.h"
#include "vlib_file_internal.h"
#include "vlib_string.h"

namespace {

// Records no failure of its own.
[[maybe_unused]] constexpr char kUnit[] = "lib/file_key_value_format";

// Bytes asked for by one read.
constexpr size_t kReadChunk = 32 * 1024;

}  // namespace

namespace vela::kv {

bool FirstPiece(std::string_view text, std::string_view delims, Piece *piece) {
    if (delims.size() == 1) {
        // The common case, '=' or LF alone: one memchr instead of a search per byte.
        const size_t begin = text.find_first_not_of(delims.front());
        if (begin == std::string_view::npos) {
            return false;
        }
        const size_t end = text.find(delims.front(), begin);
        piece->begin = begin;
        piece->end = end == std::string_view::npos ? text.size() : end;
        return true;
    }
    const size_t begin = text.find_first_not_of(delims);
    if (begin == std::string_view::npos) {
        return false;
    }
    const size_t end = text.find_first_of(delims, begin);
    piece->begin = begin;
    piece->end = end == std::string_view::npos ? text.size() : end;
    return true;
}

void TrimUnquote(std::string_view in, std::string *out) {
    out->assign(in);
    const int length = VLIBCStrTrimSpace(out->data(), nullptr);
    out->resize(length > 0 ? static_cast<size_t>(length) : 0);
}

bool LineCarriesKey(std::string_view text, std::string_view key, Piece *keyPiece,
                    std::string *scratch) {
    if (IsCommentLine(text) || !FirstPiece(text, "=", keyPiece)) {
        return false;
    }
    const std::string_view piece = keyPiece->Of(text);
    // Trimming only takes bytes off the ends, so a piece that does not hold the key cannot give
    // it: most lines are passed over without being copied.
    if (!key.empty() && piece.find(key) == std::string_view::npos) {
        return false;
    }
    TrimUnquote(piece, scratch);
    return *scratch == key;
}

bool LineValue(std::string_view text, const Piece &keyPiece, std::string *value) {
    if (keyPiece.end >= text.size()) {
        return false;
    }
    const std::string_view rest = text.substr(keyPiece.end + 1);
    Piece valuePiece;
    if (!FirstPiece(rest, "\n", &valuePiece)) {
        return false;
    }
    TrimUnquote(valuePiece.Of(rest), value);
    return true;
}

namespace {

// Walks `format`, handing each literal run and each "%s" argument (by number) to `emit`; false
// for a conversion other than "%s" and "%%", or a third "%s".
template <class Emit>
bool WalkFormat(std::string_view format, Emit emit) {
    int arguments = 0;
    size_t literal = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        emit(format.substr(literal, i - literal), -1);
        if (i + 1 >= format.size()) {
            return false;
        }
        const char conversion = format[++i];
        if (conversion == '%') {
            emit(std::string_view("%"), -1);
        } else if (conversion == 's' && arguments < 2) {
            emit(std::string_view(), arguments++);
        } else {
            return false;
        }
        literal = i + 1;
    }
    emit(format.substr(literal), -1);
    return true;
}

}  // namespace

bool FormatIsValid(std::string_view format) {
    return WalkFormat(format, [](std::string_view, int) {});
}

bool FormatLine(std::string_view format, std::string_view key, std::string_view value,
                std::string *out) {
    return WalkFormat(format, [&](std::string_view literal, int argument) {
        if (argument < 0) {
            out->append(literal);
        } else {
            out->append(argument == 0 ? key : value);
        }
    });
}

bool LineReader::Next(std::string_view *line) {
    size_t scanned = start_;
    for (;;) {
        const char *lf =
            static_cast<const char *>(memchr(buffer_.data() + scanned, '\n', end_ - scanned));
        if (lf != nullptr) {
            const size_t stop = static_cast<size_t>(lf - buffer_.data()) + 1;
            *line = std::string_view(buffer_.data() + start_, stop - start_);
            start_ = stop;
            return true;
        }
        if (failed_) {
            return false;
        }
        if (atEnd_) {
            if (start_ == end_) {
                return false;
            }
            *line = std::string_view(buffer_.data() + start_, end_ - start_);
            start_ = end_;
            return true;
        }
        // Keep the unfinished line at the front and read more behind it.
        if (start_ > 0) {
            memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        scanned = end_;
        if (buffer_.size() - end_ < kReadChunk) {
            buffer_.resize(std::max(buffer_.size() * 2, end_ + kReadChunk));
        }
        const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
        } else if (got == 0) {
            atEnd_ = true;
        } else if (errno != EINTR) {
            failed_ = true;
        }
    }
}

UniqueFd OpenForReading(const char *path, bool nonBlocking) {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)));
    if (fd && nonBlocking) {
        // Only the open itself must not wait; reads of a regular file never do.
        const int flags = fcntl(fd.get(), F_GETFL);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
            fd.reset();
        }
    }
    return fd;
}

UniqueFd OpenFileForReading(const char *path, int *code) {
    UniqueFd fd = OpenForReading(path);
    if (!fd) {
        *code = VLIB_ERR_OPEN;
        return fd;
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        *code = VLIB_ERR_STAT;
        fd.reset();
    } else if (S_ISDIR(status.st_mode)) {
        *code = VLIB_ERR_OPEN;
        fd.reset();
    }
    return fd;
}

}  // namespace vela::kv
