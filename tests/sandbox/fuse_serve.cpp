// The one-file root directory, text reads and foreground mount of the sandbox's FUSE stand-ins.
#include "fuse_serve.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sandbox_fuse {

int OneFileAttributes(const char *path, const char *file, off_t size, struct stat *st) {
    // Every field is zeroed first, so only mode, link count and size carry meaning; the root gets
    // two links for "." and "..".
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, file) == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = size;
        return 0;
    }
    return -ENOENT;
}

int OneFileListing(const char *path, const char *file, void *buf, fuse_fill_dir_t fill) {
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    // file + 1 drops the leading '/', so "/name" is listed as "name"; file must therefore begin
    // with '/'.
    fill(buf, file + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int OpenDirect(const char *path, const char *file, fuse_file_info *fi) {
    if (strcmp(path, file) != 0) {
        return -ENOENT;
    }
    fi->direct_io = 1;
    return 0;
}

int ReadText(const std::string &text, char *buf, size_t size, off_t offset) {
    // A negative offset or one at or past the end reads as end of file. Example: text "3\n" read
    // with size 4096 at offset 1 copies min(4096, 1) = 1 byte.
    if (offset < 0 || static_cast<size_t>(offset) >= text.size()) {
        return 0;
    }
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

int ServeInForeground(const char *program, const char *fsname, const char *mountDir,
                      const fuse_operations &ops) {
    std::string name = program;
    std::string foreground = "-f";
    std::string single = "-s";
    std::string option = "-o";
    std::string options = std::string("allow_other,fsname=") + fsname;
    std::string mount = mountDir;
    // fuse_main takes non-const char pointers, so each argument is copied into a local string
    // whose data() is writable; the count 6 matches the six non-null entries, and -s serves on one
    // thread.
    char *fuseArgv[] = {name.data(),    foreground.data(), single.data(), option.data(),
                        options.data(), mount.data(),      nullptr};
    return fuse_main(6, fuseArgv, &ops, nullptr);
}

}  // namespace sandbox_fuse
