// The syncs of a written file and of a directory's names: what makes a file, and a rename or
// removal in a directory, survive a power cut.
#include <fcntl.h>
#include <unistd.h>

#include "vlib_error.h"
#include "vlib_file_replace.h"

namespace {

constexpr char kUnit[] = "lib/file_sync";

// Syncs what `flags` opens at `path`, and everything its file system holds unwritten before it
// (see SyncDirectory); errno is kept for the caller's message.
int SyncOpened(const std::string &path, int flags) {
    vela::UniqueFd fd(open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    if (syncfs(fd.get()) != 0) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    // The fsync also flushes the disk's write cache, which a file system without a journal
    // (ext2) does not on syncfs.
    if (fsync(fd.get()) != 0) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    return 0;
}

}  // namespace

namespace vela::kv {

std::string DirectoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int SyncFile(const std::string &path) {
    return SyncOpened(path, O_NONBLOCK);
}

int SyncDirectory(const std::string &dir) {
    return SyncOpened(dir, O_DIRECTORY);
}

}  // namespace vela::kv
