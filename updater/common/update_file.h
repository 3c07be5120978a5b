// The files of an update directory as the run reads and copies them. What stands at a name is
// examined without opening it and without following a symbolic link out of the directory; a file
// is opened only when it is a regular file of the directory (a link counts where it resolves to
// one inside), and the descriptor opened is checked to be that file, so whatever is read from it
// is what was checked. The one copy of such a file onto a boot partition or a volume reads that
// descriptor, in this process: nothing is reopened by name, a FIFO never blocks it, a link never
// leads it out of the directory.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "vlib_scoped.h"

namespace updater {

// What stands at a name of the update directory. For a symbolic link that resolves inside the
// directory, the kind is that of what it resolves to.
enum class EntryKind {
    kMissing,       // nothing at the name
    kRegular,       // a regular file
    kDirectory,     // a directory
    kFifo,          // a FIFO
    kCharDevice,    // a character device
    kBlockDevice,   // a block device
    kSocket,        // a socket
    kLinkOutside,   // a symbolic link that resolves outside the update directory
    kLinkBroken,    // a symbolic link that resolves to nothing (or loops)
    kUnexaminable,  // the name or its link could not be examined (`error`)
};

struct UpdateEntry {
    std::string name;  // the name in the update directory
    EntryKind kind = EntryKind::kMissing;
    bool viaLink = false;    // the name is a symbolic link, resolved inside the directory
    std::string path;        // what the name stands for: "<dir>/<name>", or the link's resolution
    std::string linkTarget;  // a link's own text, or where it resolved to outside the directory
    struct stat info {};     // lstat of `path`, for the kinds from kRegular to kSocket
    int error = 0;           // errno, for kUnexaminable
};

// Examines `name` (no '/') in the update directory `dir` (absolute, or relative to the working
// directory) with lstat; a symbolic link is resolved and examined only where it stays inside the
// directory. Opens nothing.
UpdateEntry ExamineUpdateEntry(const std::string &dir, const char *name);

// What the entry is, for messages: "a FIFO", "a directory", "a symbolic link to /etc/shadow,
// outside the update directory", "a symbolic link to sub/x, which is a FIFO", ...
std::string DescribeUpdateEntry(const UpdateEntry &entry);

// Why the entry is refused: "<name> of the update is <what it is>, not a regular file of the update
// directory" ("not a directory" with `directory`).
std::string DescribeRefusal(const UpdateEntry &entry, bool directory = false);

// A regular file of the update directory, open for reading (blocking), with the status of the
// open descriptor. Empty when the name does not stand for such a file; `entry` then says what
// stands there (kRegular with errno set when the file changed under the open, or did not open).
struct UpdateFile {
    vela::UniqueFd fd;
    struct stat info {};
    UpdateEntry entry;
    explicit operator bool() const { return static_cast<bool>(fd); }
};

// Opens `name` of `dir` when it is a regular file of the directory: opened by its examined path
// with O_NOFOLLOW and O_NONBLOCK (no FIFO or device is ever opened), then checked with fstat to
// be the regular file that was examined. Empty otherwise, errno set.
UpdateFile OpenUpdateFile(const std::string &dir, const char *name);

// How a copy treats the attributes of the file it writes, as "/bin/cp" does.
enum class CopyAttributes {
    kPlain,     // "cp -f": an existing file keeps its owner and mode; a new one gets the source's
                // permission bits less the umask
    kPreserve,  // "cp -af": the source's mode, owner and times as well, where the file system
                // keeps them (like cp, a file system that does not still receives the bytes)
};

struct CopyOptions {
    CopyAttributes attributes = CopyAttributes::kPlain;
};

// CopyUpdateFile, the one copy out of the update directory, in three forms. Each returns true
// when every byte was written; false (errno set) otherwise, after logging why: what the source is
// when it is not a regular file of the directory, else the step that failed.
//
// Into an open descriptor: writes every byte of `source`, from its start, at the descriptor's
// position, then gives it the source's attributes as `options` say. The caller owns the target:
// a copy that writes beside the target and renames it into place passes the new file here, and
// syncs it afterwards.
bool CopyUpdateFile(const UpdateFile &source, int target, const CopyOptions &options);

// To a path, as "cp" with `options` writes it: an existing regular file there is truncated and
// rewritten; anything else at the path that cannot be opened for writing (a symbolic link
// included) is removed and a new file is created. A directory at the path fails the copy.
bool CopyUpdateFile(const UpdateFile &source, const std::string &targetPath,
                    const CopyOptions &options);

// By name: `name` of the update directory `dir`, opened with OpenUpdateFile and copied to
// `targetPath`. Nothing is written unless the source is a regular file of the directory.
bool CopyUpdateFile(const std::string &dir, const char *name, const std::string &targetPath,
                    const CopyOptions &options = {});

}  // namespace updater

namespace updater {
// Size of one name row of system_patch_file_get.
inline constexpr size_t kPatchFileNameSize = 64;
}  // namespace updater
// Lists the regular files of `szDir` that are not part of the update's payload into the rows of
// `rgszPathInfo` (`size` bytes in all), their number in *pCount. 0; -1 for a bad parameter, -5
// when the directory cannot be opened, -7 when the rows cannot take every name.
int system_patch_file_get(const char *szDir, char (*rgszPathInfo)[updater::kPatchFileNameSize],
                          size_t size, int *pCount);
