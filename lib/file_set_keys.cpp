// VLIBCFileSetKeys: sets a hash of keys and removes another in one pass over a
// key-value file, replacing the file atomically; on failure the file is
// untouched and no temporary file remains.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_set_keys";

// A file that did not exist is created with this mode, for the real user and
// group.
constexpr mode_t kNewFileMode = 0644;
// A copy is private until it has its final owner and mode.
constexpr mode_t kCopyMode = 0600;
constexpr int kKeyListSize = 1024;

bool WriteAll(FILE *stream, std::string_view bytes) {
    return bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

// Every entry of `set` must be one that a reader finds again: a key that is
// empty (never written), or unchanged by trimming and unquoting, without '=' or
// LF and not a comment; a value without LF.
bool EntriesAreWritable(const VLIBSzHash *set) {
    std::string trimmed;
    for (int slot = 0; slot < set->slotCount; ++slot) {
        const char *key = set->slots[slot].key;
        if (key == nullptr) {
            continue;
        }
        const std::string_view keyText(key);
        const std::string_view value(set->slots[slot].value);
        if (value.find('\n') != std::string_view::npos) {
            return false;
        }
        if (keyText.empty()) {
            continue;
        }
        vela::kv::TrimUnquote(keyText, &trimmed);
        if (vela::kv::IsCommentLine(keyText) ||
            keyText.find_first_of("=\n") != std::string_view::npos || trimmed != keyText) {
            return false;
        }
    }
    return true;
}

int SetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove, const char *format) {
    vela::UniqueFd in(vela::kv::OpenForReading(path, /*nonBlocking=*/true));
    uid_t uid = getuid();
    gid_t gid = getgid();
    mode_t mode = kNewFileMode;
    if (in) {
        struct stat status {};
        if (fstat(in.get(), &status) != 0) {
            return VLIB_FAIL(VLIB_ERR_STAT, -1);
        }
        // A directory, and equally a device or FIFO, is not a file to replace.
        if (!S_ISREG(status.st_mode)) {
            return VLIB_FAIL(VLIB_ERR_OPEN, -1);
        }
        uid = status.st_uid;
        gid = status.st_gid;
        mode = status.st_mode;
    } else if (errno != ENOENT) {
        // Only a file that is not there may be created; one that cannot be read is
        // not replaced.
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }

    vela::kv::Replacement out;
    if (out.Begin(path, kCopyMode) != 0) {
        return -1;
    }
    out.SetOwnerAndMode(uid, gid, mode);

    int count = 0;
    bool endsWithLf = true;
    if (in) {
        std::string line;
        vela::kv::LineReader reader(in.get());
        std::string_view raw;
        while (reader.Next(&raw)) {
            line.assign(vela::kv::LineText(raw));
            const off_t before = ftello(out.stream());
            const int moved =
                VLIBILineKeyMoveHash2File(line.c_str(), out.stream(), set, remove, format);
            if (moved < 0) {
                VLOG(LOG_ERR, "VLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s",
                     line.c_str(), format);
                return -1;
            }
            if (moved > 0) {
                ++count;
                // A rewritten line ends as the caller's format ends it; a dropped one
                // leaves the line before it last.
                if (ftello(out.stream()) != before) {
                    endsWithLf = true;
                }
                continue;
            }
            if (!WriteAll(out.stream(), raw)) {
                return VLIB_FAIL(VLIB_ERR_WRITE, -1);
            }
            endsWithLf = raw.back() == '\n';
        }
        if (reader.Failed()) {
            return VLIB_FAIL(VLIB_ERR_WRITE, -1);
        }
    }

    if (set->count > 0) {
        vela::UniqueSzList keys(VLIBCSzListAlloc(kKeyListSize));
        if (!keys) {
            return -1;
        }
        const int listed = VLIBCSzHashEnumKey(set, vela::UniqueSzList::Receiver(keys).get());
        if (listed < 0) {
            VLOG(LOG_ERR, "VLIBCSzHashEnumKey() failed!");
            return -1;
        }
        std::string line;
        for (int i = 0; i < keys.get()->count; ++i) {
            const char *key = VLIBCSzListGet(keys.get(), i);
            const char *value = VLIBCSzHashGetValue(set, key);
            if (key[0] == '\0' || value == nullptr) {
                continue;
            }
            line.clear();
            // The appended lines start on a line of their own.
            if (!endsWithLf) {
                line.push_back('\n');
                endsWithLf = true;
            }
            vela::kv::FormatLine(format, key, value, &line);
            if (!WriteAll(out.stream(), line)) {
                return VLIB_FAIL(VLIB_ERR_WRITE, -1);
            }
            VLIBCSzHashRemoveKey(set, key);
            ++count;
        }
    }

    if (out.Commit() != 0) {
        if (VLIBCErrGet() == VLIB_ERR_RENAME) {
            VLOG(LOG_ERR, "file set keys rename fail %d [%m]", errno);
        }
        return -1;
    }
    return count;
}

}  // namespace

extern "C" int VLIBCFileSetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove,
                                const char *format) {
    if (format == nullptr) {
        format = vela::kDefaultKeyValueFormat;
    }
    if (path == nullptr || set == nullptr || !vela::kv::FormatIsValid(format)) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] {
        if (!EntriesAreWritable(set)) {
            return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
        }
        return SetKeys(path, set, remove, format);
    });
}
