// VLIBCFileEnumDir: lists the names of the directories and/or regular files of
// a directory, optionally only those matching a pattern, into a string list.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_enum_dir";

// Longest "<dir>/<name>" examined; longer entries are passed over.
constexpr size_t kMaxPath = 4095;

int EnumDir(const char *dir, const char *pattern, VLIBSzList **plist, int flags) {
    vela::UniqueDir listing(opendir(dir));
    if (!listing) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    int kinds = flags & (VLIB_ENUM_DIRS | VLIB_ENUM_FILES);
    if (kinds == 0) {
        kinds = VLIB_ENUM_DIRS | VLIB_ENUM_FILES;
    }
    std::string path;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(listing.get());
        if (entry == nullptr) {
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        path.assign(dir).append("/").append(entry->d_name);
        struct stat status {};
        if (path.size() > kMaxPath || stat(path.c_str(), &status) != 0) {
            continue;  // entries that cannot be examined are passed over
        }
        const bool wanted = ((kinds & VLIB_ENUM_DIRS) != 0 && S_ISDIR(status.st_mode)) ||
                            ((kinds & VLIB_ENUM_FILES) != 0 && S_ISREG(status.st_mode));
        if (!wanted ||
            (pattern != nullptr && VLIBCFileLineMatch(entry->d_name, pattern, flags) != 1)) {
            continue;
        }
        // A name that cannot be appended would make the listing silently
        // incomplete.
        if (VLIBCSzListPush(plist, entry->d_name) < 0) {
            return -1;
        }
    }
    if (errno != 0) {
        return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    return (*plist)->count;
}

}  // namespace

extern "C" int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **plist,
                                int flags) {
    if (dir == nullptr || plist == nullptr || *plist == nullptr || flags < 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return EnumDir(dir, pattern, plist, flags); });
}
