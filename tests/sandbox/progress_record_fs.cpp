// Recorder of a status file that is rewritten in place: a one-file FUSE file system whose file
// "update.progress" is an ordinary regular file to its writers (read, written at any offset, cut),
// while every write is also appended, byte for byte, to a record file. A test binds the file over
// "/tmp/update.progress" and reads back every line the updater wrote, in order, however fast they
// came.
//
// Usage: appliance_progress_record MOUNT_DIR RECORD_FILE  (stays in the foreground)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuse_serve.h"

namespace {

constexpr char kFilePath[] = "/update.progress";
std::string gContent;
int gRecord = -1;

// The file's size: that of the content.
off_t Size() {
    return static_cast<off_t>(gContent.size());
}

int Read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *) {
    return sandbox_fuse::ReadText(gContent, buf, size, offset);
}

// Written in place like a regular file, and recorded.
int Write(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *) {
    if (offset < 0) {
        return -EINVAL;
    }
    const size_t at = static_cast<size_t>(offset);
    if (gContent.size() < at + size) {
        gContent.resize(at + size, '\0');
    }
    gContent.replace(at, size, buf, size);
    size_t recorded = 0;
    while (recorded < size) {
        const ssize_t n = write(gRecord, buf + recorded, size - recorded);
        if (n <= 0) {
            return -EIO;
        }
        recorded += static_cast<size_t>(n);
    }
    return static_cast<int>(size);
}

int Truncate(const char *path, off_t length, fuse_file_info *) {
    if (strcmp(path, kFilePath) != 0) {
        return -ENOENT;
    }
    gContent.resize(static_cast<size_t>(std::max<off_t>(length, 0)), '\0');
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MOUNT_DIR RECORD_FILE\n", argv[0]);
        return 2;
    }
    gRecord = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (gRecord < 0) {
        perror(argv[2]);
        return 1;
    }
    fuse_operations ops{};
    // Opened with direct I/O: every write reaches the recorder, every read sees the content as it
    // is.
    sandbox_fuse::SetOneFileOperations<kFilePath, Size>(ops);
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    return sandbox_fuse::ServeInForeground("appliance_progress_record", "update_progress", argv[1],
                                           ops);
}
