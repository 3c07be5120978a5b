// What the sandbox's FUSE stand-ins share: a root directory that holds one file, reads of a file
// held as text, and the mount itself, served in the foreground until it is unmounted.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <string>

namespace sandbox_fuse {

// The attributes of the root directory or of its one file `file` ("/name") of `size` bytes;
// -ENOENT for any other path.
int OneFileAttributes(const char *path, const char *file, off_t size, struct stat *st);

// The listing of the root directory, which holds `file` ("/name") alone; -ENOENT for any other
// path.
int OneFileListing(const char *path, const char *file, void *buf, fuse_fill_dir_t fill);

// An open of the one file `file` ("/name") with direct I/O: every read and write reaches the
// server, nothing is cached; -ENOENT for any other path.
int OpenDirect(const char *path, const char *file, fuse_file_info *fi);

// A read of `size` bytes from `offset` of a file whose content is `text`: the bytes copied to
// `buf` (none past its end).
int ReadText(const std::string &text, char *buf, size_t size, off_t offset);

// Sets the root directory's operations in `ops` for a file system of the one file `File` ("/name")
// whose size is what `Size` returns: its attributes, its listing and direct-I/O opens of the file.
template <const char *File, off_t (*Size)()>
void SetOneFileOperations(fuse_operations &ops) {
    ops.getattr = [](const char *path, struct stat *st, fuse_file_info *) {
        return OneFileAttributes(path, File, Size(), st);
    };
    ops.readdir = [](const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
                     fuse_readdir_flags) { return OneFileListing(path, File, buf, fill); };
    ops.open = [](const char *path, fuse_file_info *fi) { return OpenDirect(path, File, fi); };
}

// Mounts `ops` on `mountDir` as the file system `fsname`, open to every user, and serves it on one
// thread in the foreground until it is unmounted; `program` names the server in its messages.
// Returns what fuse_main returns.
int ServeInForeground(const char *program, const char *fsname, const char *mountDir,
                      const fuse_operations &ops);

}  // namespace sandbox_fuse
