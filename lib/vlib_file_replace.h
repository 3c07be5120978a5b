// The atomic replacement of a file that other processes read, by a temporary file written beside
// it and renamed onto it: no reader ever sees a part-written file. Beside it, the syncs that make a
// file, and the names in a directory, survive a power cut.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "vlib_scoped.h"

namespace vela::kv {

// Replaces a file atomically: a temporary file "<path>.XXXXXX" is created beside it, written
// through stream(), then flushed, synced, given its owner and mode, closed and renamed onto the
// path by Commit(). Until Commit() succeeds, the temporary file is removed with this object.
// Failures record the error word: 0x0900 (creating the temporary file or its stream), 0x0B00
// (flush, sync, owner, mode, close), 0x2800 (rename; errno is kept for the caller's message).
class Replacement {
  public:
    Replacement() = default;
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Where the temporary file stands beside the path.
    enum class TempName {
        kBeside,  // "<path>.XXXXXX"
        kHidden,  // "<dir>/.<name>.XXXXXX": known for a leftover of ours by its leading dot
    };

    // Creates the temporary file with permission bits `createMode` (the umask applies). 0 or -1.
    int Begin(const std::string &path, mode_t createMode, TempName name = TempName::kBeside);
    FILE *stream() const { return stream_.get(); }
    // The temporary file's descriptor, for writing that does not go through stream() (what is
    // written to the stream is flushed first by Commit()); -1 before Begin().
    int fd() const { return stream_ ? fileno(stream_.get()) : -1; }
    // Gives the file `uid`, `gid` and mode `mode & 07777` before it is renamed; without it the
    // file keeps the owner and mode it was created with.
    void SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);
    // Flushes, syncs, sets owner and mode, closes, renames and syncs the directory. 0 or -1.
    int Commit();

  private:
    std::string path_;
    std::string tempPath_;
    UniqueFile stream_;
    bool setOwner_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t mode_ = 0;
};

// The directory part of `path`: "." for a bare name, "/" for a name in the root directory.
std::string DirectoryOf(const std::string &path);

// Syncs the file at `path` (opened read-only, never through a symbolic link) to stable storage,
// with the rest of its file system (syncfs, see SyncDirectory). 0, or -1 with errno kept and the
// error word set: 0x0900 (open), 0x0B00 (sync).
int SyncFile(const std::string &path);

// Syncs the directory `dir`, so that the names created, renamed or removed in it survive a power
// cut, and with them the rest of its file system (syncfs): a file system without a journal (ext2)
// writes its allocation bitmaps, and the inodes a rename or removal freed, only then; a power cut
// after a plain fsync leaves blocks in use that it counts free, which the next writer reuses. 0, or
// -1 with errno kept and the error word set: 0x0900 (open), 0x0B00 (sync).
int SyncDirectory(const std::string &dir);

}  // namespace vela::kv
