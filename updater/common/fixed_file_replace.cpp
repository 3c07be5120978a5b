// updater::ReplaceFixedFile and updater::ClearOwnLeftovers: a file at a fixed name in a shared
// directory replaced atomically by a new one, whatever stands there; and the temporary files of
// such replacements that a killed run left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "updater/common/fresh_file.h"
#include "vlib_error.h"
#include "vlib_file_replace.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

// Tries at the name when a directory is planted there again after it was cleared away.
constexpr int kReplaceAttempts = 3;
// The random part of a replacement's temporary name ("XXXXXX").
constexpr size_t kSuffixLength = 6;

// Whether `name` is `base` + "." + six letters or digits.
bool IsTemporaryName(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 1 + kSuffixLength || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
        return false;
    }
    for (const char c : name.substr(base.size() + 1)) {
        if (isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

int TryReplace(const char *path, const std::string &text, mode_t mode) {
    vela::kv::Replacement replacement;
    if (replacement.Begin(path, mode) != 0) {
        return -1;
    }
    if (fputs(text.c_str(), replacement.stream()) == EOF) {
        return -1;
    }
    return replacement.Commit();
}

}  // namespace

int ReplaceFixedFile(const char *path, const std::string &text, mode_t mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int code = VLIBCErrGet();
    const char *unit = VLIBCErrGetFile();
    const int line = VLIBCErrGetLine();
    int result = -1;
    for (int attempt = 0; attempt < kReplaceAttempts && result != 0; ++attempt) {
        result = TryReplace(path, text, mode);
        const int error = errno;
        if (result != 0 &&
            !((error == EISDIR || error == ENOTEMPTY || error == EEXIST) && ClearFixedName(path))) {
            errno = error;
            break;
        }
    }
    const int error = errno;
    VLIBCErrSet(code, unit, line);
    errno = error;
    return result;
}

void ClearOwnLeftovers(const char *path) {
    if (path == nullptr) {
        return;
    }
    const std::string_view full(path);
    const size_t slash = full.rfind('/');
    const std::string dir = slash == std::string_view::npos ? "."
                            : slash == 0                    ? "/"
                                                            : std::string(full.substr(0, slash));
    const std::string_view base = slash == std::string_view::npos ? full : full.substr(slash + 1);
    vela::UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        return;
    }
    const int fd = dirFd.get();
    const vela::UniqueDir listing(fdopendir(fd));
    if (!listing) {
        return;
    }
    static_cast<void>(dirFd.release());  // the listing owns it now
    const uid_t self = geteuid();
    while (const dirent *entry = readdir(listing.get())) {
        struct stat st {};
        if (IsTemporaryName(entry->d_name, base) &&
            fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == self) {
            unlinkat(fd, entry->d_name, 0);
        }
    }
}

}  // namespace updater
