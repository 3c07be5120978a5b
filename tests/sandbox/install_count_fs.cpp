// Stand-in for the product kernel's installation reference count: a one-file FUSE file system
// whose file "vela_install_flag" counts like the kernel entry. Writing "1" raises the count,
// writing "0" lowers it (lowering below 0 and any other text fail with EINVAL), reading gives the
// count as "%ld\n". The launcher mounts it and binds the file over
// /proc/sys/kernel/vela_install_flag inside the sandbox.
//
// Usage: appliance_install_count MOUNT_DIR INITIAL_COUNT  (stays in the foreground)
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kEntryPath[] = "/vela_install_flag";
long gCount = 0;

std::string CountText() {
    return std::to_string(gCount) + "\n";
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *) {
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, kEntryPath) == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(CountText().size());
        return 0;
    }
    return -ENOENT;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, kEntryPath + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char *path, fuse_file_info *fi) {
    if (strcmp(path, kEntryPath) != 0) {
        return -ENOENT;
    }
    fi->direct_io = 1;  // every read asks for the count as it is now
    return 0;
}

int Read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *) {
    const std::string text = CountText();
    if (offset < 0 || static_cast<size_t>(offset) >= text.size()) {
        return 0;
    }
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

// Each write is one command, like the kernel entry: its first byte decides.
int Write(const char *, const char *buf, size_t size, off_t, fuse_file_info *) {
    if (size == 0) {
        return 0;
    }
    if (buf[0] == '1') {
        ++gCount;
    } else if (buf[0] == '0' && gCount > 0) {
        --gCount;
    } else {
        return -EINVAL;
    }
    return static_cast<int>(size);
}

// Opening with O_TRUNC (a shell redirection) must not fail; the count is not text to cut.
int Truncate(const char *path, off_t, fuse_file_info *) {
    return strcmp(path, kEntryPath) == 0 ? 0 : -ENOENT;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MOUNT_DIR INITIAL_COUNT\n", argv[0]);
        return 2;
    }
    gCount = strtol(argv[2], nullptr, 10);
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    char program[] = "appliance_install_count";
    char foreground[] = "-f";
    char single[] = "-s";
    char option[] = "-o";
    char options[] = "allow_other,fsname=vela_install_flag";
    char *fuseArgv[] = {program, foreground, single, option, options, argv[1], nullptr};
    return fuse_main(6, fuseArgv, &ops, nullptr);
}
