// Stand-in for the product kernel's installation reference count: a one-file FUSE file system
// whose file "vela_install_flag" counts like the kernel entry. Writing "1" raises the count,
// writing "0" lowers it (lowering below 0 and any other text fail with EINVAL), reading gives the
// count as "%ld\n". The launcher mounts it and binds the file over
// /proc/sys/kernel/vela_install_flag inside the sandbox.
//
// Usage: appliance_install_count MOUNT_DIR INITIAL_COUNT  (stays in the foreground)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuse_serve.h"

namespace {

constexpr char kEntryPath[] = "/vela_install_flag";
long gCount = 0;

std::string CountText() {
    return std::to_string(gCount) + "\n";
}

// The file's size: that of the count as text.
off_t Size() {
    return static_cast<off_t>(CountText().size());
}

int Read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *) {
    return sandbox_fuse::ReadText(CountText(), buf, size, offset);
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
    // Opened with direct I/O: every read asks for the count as it is now.
    sandbox_fuse::SetOneFileOperations<kEntryPath, Size>(ops);
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    return sandbox_fuse::ServeInForeground("appliance_install_count", "vela_install_flag", argv[1],
                                           ops);
}
