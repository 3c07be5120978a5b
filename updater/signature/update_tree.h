// The files of an update directory tree as the signature covers them: the walk that lists its
// regular files (refusing any other kind of entry, and with an owner to enforce, any entry that
// another user could change), the trust of the directory's own path, and the SHA-256 of a file,
// computed with libcrypto (which uses the processor's SHA instructions where it has them).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "updater/signature/sha256_sums.h"

namespace updater::signature {

// The deepest directory level and the most entries a walk takes.
inline constexpr int kTreeDepthMax = 32;
inline constexpr size_t kTreeEntriesMax = kSumsEntriesMax;

struct TreeFile {
    std::string name;  // relative to the top directory
    dev_t device = 0;
    ino_t inode = 0;
};

// Who must own what the walk finds: with `enforce`, every directory and file must belong to
// `owner` and be writable by no one else (no write bit for group or others).
struct OwnerRule {
    bool enforce = false;
    uid_t owner = 0;
};

// Walks the tree under the open directory `dirFd` (which is not closed), in byte order of the
// names, depth first, and lists its regular files except the top directory's SHA256SUMS and
// SHA256SUMS.minisig. False with `reason` naming the first entry that is a link, a FIFO, a
// device, a socket or of another kind, that breaks `rule`, or that cannot be read, or when the
// tree is deeper or larger than the bounds.
bool ListTreeFiles(int dirFd, const OwnerRule &rule, std::vector<TreeFile> *files,
                   std::string *reason);

// The manifest of the tree under `dirFd` as SHA256SUMS holds it: a line for each file that
// ListTreeFiles lists (with `rule`), in its order. False with `reason` set when the walk refuses
// the tree, a name cannot be listed or a file cannot be read.
bool TreeManifest(int dirFd, const OwnerRule &rule, std::string *text, size_t *count,
                  std::string *reason);

// Whether the directory `dirFd` and every directory above its absolute path `path` keep others
// out: each is owned by `owner` and writable by no one else, except that a directory above may
// also be writable by others when it has the sticky bit (they cannot rename what they do not
// own). False with `reason` naming the first one that does not.
bool PathKeepsOthersOut(int dirFd, const std::string &path, uid_t owner, std::string *reason);

// Opens `name` under `dirFd` for reading without following a link and without blocking on a
// FIFO; -1 with errno set when it cannot, or with ELOOP / EINVAL when it is not a regular file.
int OpenRegularAt(int dirFd, const std::string &name);

// Reads the regular file `fd` from its start to its end once and gives its SHA-256 and length.
// False with errno set on a read error.
bool FileSha256(int fd, Sha256 *hash, uint64_t *length);

// Reads the whole regular file `name` under `dirFd` into `text` when it is at most `limit` bytes.
// False with `reason` set otherwise.
bool ReadSmallFileAt(int dirFd, const std::string &name, size_t limit, std::string *text,
                     std::string *reason);

}  // namespace updater::signature
