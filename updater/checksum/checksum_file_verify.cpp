// VELAChecksumFileVerify: checks every file listed in a directory's "checksum.vela" against the
// checksum command, its length and its sample, up to an optional trailer of totals. The file is
// outside input: every malformed line (too long, NUL bytes, over-long fields, numbers that are not
// plain decimals, names that leave the directory) is a format error, never a read past a buffer.
// A listed name is looked up below the directory without following a symbolic link at any of its
// directory components, so that no line verifies a file outside the directory. A regular file is
// then opened once, without waiting (a FIFO swapped in is never waited for), checked to be the
// file looked at, and both the checksum command and the sampler read that descriptor, never the
// name again. The list itself is read only when it is a regular file, opened without waiting.
// updater::VerifyChecksumFile does the same with the checksum command run another way (the release
// tools on a build host).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "updater/checksum/checksum_file.h"
#include "updater/common/fresh_file.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

// Limits of the fields of a line.
constexpr size_t kNumberMax = 15;
constexpr size_t kNameMax = 255;
// Paths are built in 256-byte buffers.
constexpr size_t kPathMax = 255;
constexpr char kTrailerKeyword[] = "Velacksum";
constexpr char kBlanks[] = " \t";

// Why, and at which listed file, the last verification on this thread stopped.
thread_local updater::ChecksumFailure tFailure;

using Kind = updater::ChecksumFailureKind;

// Notes why the verification stops; returns `code`, its result.
int Stop(Kind kind, int code) {
    tFailure.kind = kind;
    return code;
}

// Notes a value of the file that differs from its line; returns the mismatch result.
int Differs(Kind kind, const std::string &listed, const std::string &found) {
    tFailure.listed = listed;
    tFailure.found = found;
    return Stop(kind, VELA_CKSUM_ERR_MISMATCH);
}

struct Totals {
    int64_t length = 0;
    int64_t anchor = 0;
    int64_t sample = 0;
};

enum class LineRead { kLine, kEnd, kTooLong, kError };

// The next line of `file` without its newline, at most kVelaChecksumLineMax characters.
LineRead ReadLine(FILE *file, std::string *line) {
    line->clear();
    for (;;) {
        const int c = getc(file);
        if (c == EOF) {
            if (ferror(file)) {
                return LineRead::kError;
            }
            return line->empty() ? LineRead::kEnd : LineRead::kLine;
        }
        if (c == '\n') {
            return LineRead::kLine;
        }
        if (line->size() == kVelaChecksumLineMax) {
            return LineRead::kTooLong;
        }
        line->push_back(static_cast<char>(c));
    }
}

// The blank-separated words of `line`, at most `max` of them.
std::vector<std::string_view> Words(std::string_view line, size_t max) {
    std::vector<std::string_view> words;
    size_t pos = line.find_first_not_of(kBlanks);
    while (pos != std::string_view::npos && words.size() < max) {
        const size_t end = line.find_first_of(kBlanks, pos);
        words.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
    }
    return words;
}

// A plain decimal of at most 15 digits (which always fits in 64 bits).
bool ParseNumber(std::string_view text, int64_t *value) {
    if (text.empty() || text.size() > kNumberMax) {
        return false;
    }
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

bool AddChecked(int64_t *total, int64_t value) {
    return !__builtin_add_overflow(*total, value, total);
}

// A name relative to the directory that stays inside it: not absolute, no ".." component.
bool NameStaysInside(std::string_view name) {
    if (name.empty() || name.size() > kNameMax || name.front() == '/') {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The directory that holds the listed file `name` (a name that stays inside `dir`), opened one
// component at a time below `dir`, never through a symbolic link, and in *leaf the name's last
// component ("." for a name that ends in '/'). An empty owner when a directory component is
// missing, not a directory, or a link.
vela::UniqueFd OpenListedParent(const std::string &dir, std::string_view name, std::string *leaf) {
    vela::UniqueFd parent(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    size_t slash = 0;
    while (parent && (slash = name.find('/', start)) != std::string_view::npos) {
        const std::string component(name.substr(start, slash - start));
        start = slash + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        parent.reset(
            openat(parent.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    const std::string_view last = start < name.size() ? name.substr(start) : ".";
    leaf->assign(last.data(), last.size());
    return parent;
}

// "# Velacksum <length> <anchor> <sample>" against the totals of the lines before it.
int VerifyTrailer(std::string_view line, const Totals &totals, int verified) {
    const std::vector<std::string_view> words = Words(line.substr(1), 4);
    int64_t length = 0;
    int64_t anchor = 0;
    int64_t sample = 0;
    if (words.size() < 4 || words[0] != kTrailerKeyword || !ParseNumber(words[1], &length) ||
        !ParseNumber(words[2], &anchor) || !ParseNumber(words[3], &sample)) {
        return VELA_CKSUM_ERR_MISMATCH;
    }
    if (length != totals.length || anchor != totals.anchor || sample != totals.sample) {
        return VELA_CKSUM_ERR_MISMATCH;
    }
    return verified > 0 ? VELA_CKSUM_OK : VELA_CKSUM_ERR_MISMATCH;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Leaves the checksum command's output for the file `st` in the command's output file: the
// command reads the file held open as `held` (one that could not be held open, or was not the file
// looked at, it cannot read: 0x8100); files the command is not run on get the substitute output.
int WriteCommandOutput(const struct stat &st, int held, const updater::ChecksumCommand &command) {
    vela::UniqueFd tmp = updater::CreateFreshFile(command.outputPath.c_str());
    if (!tmp) {
        return VELA_CKSUM_ERR_COMMAND;
    }
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        return WriteAll(tmp.get(), "0 0\n") ? VELA_CKSUM_OK : VELA_CKSUM_ERR_COMMAND;
    }
    if (S_ISLNK(st.st_mode)) {
        const std::string substitute = "0 " + std::to_string(st.st_size) + "\n";
        return WriteAll(tmp.get(), substitute) ? VELA_CKSUM_OK : VELA_CKSUM_ERR_COMMAND;
    }
    if (held < 0) {
        return VELA_CKSUM_ERR_COMMAND;
    }
    vela::UniquePopen output(updater::PopenChecksumOf(command, held));
    if (!output) {
        return VELA_CKSUM_ERR_COMMAND;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), output.get())) > 0) {
        if (!WriteAll(tmp.get(), std::string_view(buffer, n))) {
            return VELA_CKSUM_ERR_COPY;  // the owner closes the pipe and waits for the command
        }
    }
    return VLIBCProcPclose(output.release()) == 0 ? VELA_CKSUM_OK : VELA_CKSUM_ERR_COMMAND;
}

// The first line of the command's output file `outputPath`.
int ReadCommandLine(const std::string &outputPath, std::string *line) {
    vela::UniqueFd tmp = updater::OpenNoFollow(outputPath.c_str());
    if (!tmp) {
        return VELA_CKSUM_ERR_OPEN;
    }
    line->clear();
    char buffer[1024];
    ssize_t n = 0;
    while ((n = read(tmp.get(), buffer, sizeof(buffer))) > 0) {
        const std::string_view chunk(buffer, static_cast<size_t>(n));
        const size_t newline = chunk.find('\n');
        line->append(chunk.substr(0, newline));
        if (newline != std::string_view::npos || line->size() > 4 * kPathMax) {
            break;
        }
    }
    return VELA_CKSUM_OK;
}

// Verifies one file line; on success adds to the totals.
int VerifyFileLine(const std::string &dir, std::string_view line,
                   const updater::ChecksumCommand &command, Totals *totals) {
    const std::vector<std::string_view> fields = Words(line, 5);
    if (fields.size() < 5) {
        return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
    }
    const std::string_view checksum = fields[0];
    const std::string_view lengthText = fields[1];
    const std::string_view name = fields[2];
    int64_t listedLength = 0;
    int64_t anchor = 0;
    int64_t listedSample = 0;
    if (checksum.size() > kNumberMax || !ParseNumber(lengthText, &listedLength) ||
        !NameStaysInside(name) || !ParseNumber(fields[3], &anchor) ||
        !ParseNumber(fields[4], &listedSample)) {
        return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
    }
    tFailure.name = name;
    const std::string path = dir + "/" + std::string(name);
    if (path.size() > kPathMax) {
        return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
    }
    std::string leaf;
    const vela::UniqueFd parent = OpenListedParent(dir, name, &leaf);
    struct stat st {};
    if (!parent || fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Stop(Kind::kMissing, VELA_CKSUM_ERR_STAT);
    }
    // What the command and the sampler read: the file looked at, held open from now on.
    const vela::UniqueFd held = updater::ChecksumReadsFile(st)
                                    ? updater::OpenLookedAt(parent.get(), leaf.c_str(), st)
                                    : vela::UniqueFd();
    int result = WriteCommandOutput(st, held.get(), command);
    if (result != VELA_CKSUM_OK) {
        return Stop(Kind::kCommand, result);
    }
    if (!AddChecked(&totals->anchor, anchor)) {
        return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
    }
    int64_t offset = anchor;
    int64_t sample = 0;
    int64_t length = 0;
    result = updater::FileFingerprintOf(st, held.get(), &offset, &sample, &length);
    if (result != VELA_CKSUM_OK) {
        // A file that grew past its anchor or shrank below its sample offset: its size changed.
        if (S_ISREG(st.st_mode) && st.st_size != listedLength) {
            Differs(Kind::kSize, std::to_string(listedLength), std::to_string(st.st_size));
            return result;
        }
        return Stop(result == VELA_CKSUM_ERR_STAT ? Kind::kMissing : Kind::kUnreadable, result);
    }
    if (length != listedLength) {
        return Differs(Kind::kSize, std::to_string(listedLength), std::to_string(length));
    }
    if (sample != listedSample) {
        tFailure.offset = offset;
        return Differs(Kind::kSample, std::to_string(listedSample), std::to_string(sample));
    }
    if (!AddChecked(&totals->sample, sample)) {
        return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
    }
    std::string commandLine;
    result = ReadCommandLine(command.outputPath, &commandLine);
    if (result != VELA_CKSUM_OK) {
        return Stop(Kind::kCommand, result);
    }
    const std::vector<std::string_view> words = Words(commandLine, 2);
    if (words.size() < 2) {
        return Stop(Kind::kCommand, VELA_CKSUM_ERR_MISMATCH);
    }
    if (words[0] != checksum) {
        return Differs(Kind::kChecksum, std::string(checksum), std::string(words[0]));
    }
    if (words[1] != lengthText) {
        return Differs(Kind::kSize, std::string(lengthText), std::string(words[1]));
    }
    return AddChecked(&totals->length, length) ? VELA_CKSUM_OK
                                               : Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
}

// The checksum file `listPath` opened for reading, without waiting for a FIFO's writer; null
// unless it is a regular file.
vela::UniqueFile OpenList(const std::string &listPath) {
    vela::UniqueFd fd(open(listPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return vela::UniqueFile();
    }
    return vela::TakeFdopen(fd, "r");
}

}  // namespace

extern "C" int VELAChecksumFileVerify(const char *szDir) {
    return updater::VerifyChecksumFile(szDir, updater::ChecksumCommand{});
}

int updater::VerifyChecksumFile(const char *szDir, const ChecksumCommand &command) {
    tFailure = ChecksumFailure();
    if (szDir == nullptr || szDir[0] == '\0') {
        return VELA_CKSUM_ERR_BAD_DIR;
    }
    const std::string dir = szDir;
    const std::string listPath =
        command.listPath.empty() ? dir + "/" + updater::kVelaChecksumFileName : command.listPath;
    if (listPath.size() > kPathMax) {
        return Stop(Kind::kList, VELA_CKSUM_ERR_OPEN);
    }
    vela::UniqueFile list = OpenList(listPath);
    if (!list) {
        return Stop(Kind::kList, VELA_CKSUM_ERR_OPEN);
    }
    Totals totals;
    int verified = 0;
    std::string line;
    for (int number = 1;; ++number) {
        tFailure = ChecksumFailure();
        tFailure.line = number;
        switch (ReadLine(list.get(), &line)) {
            case LineRead::kEnd:
                tFailure.line = 0;
                return verified > 0 ? VELA_CKSUM_OK : Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
            case LineRead::kError:
                // Unread lines cannot count as verified.
                return Stop(Kind::kList, VELA_CKSUM_ERR_OPEN);
            case LineRead::kTooLong:
                return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
            case LineRead::kLine:
                break;
        }
        // An empty line, one with a NUL byte anywhere, or a comment is a format error.
        if (line.empty() || line.find('\0') != std::string::npos) {
            return Stop(Kind::kFormat, VELA_CKSUM_ERR_MISMATCH);
        }
        if (line[0] == '#') {
            const int result = VerifyTrailer(line, totals, verified);
            return result == VELA_CKSUM_OK ? result : Stop(Kind::kTrailer, result);
        }
        const int result = VerifyFileLine(dir, line, command, &totals);
        if (result != VELA_CKSUM_OK) {
            return result;
        }
        ++verified;
    }
}

namespace updater {

std::string LastChecksumFailureName() {
    return tFailure.name;
}

ChecksumFailure LastChecksumFailure() {
    return tFailure;
}

}  // namespace updater
