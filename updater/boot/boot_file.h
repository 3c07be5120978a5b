// A file written onto a mounted boot partition so that it is never half-written where the
// partition has the room: written beside its name, synced, renamed into place, the directory
// synced (the one atomic write, vela::kv::Replacement, fed by the update's own copy). Where the
// partition lacks the room for the new file beside the old one, the file is rewritten in place and
// synced, as a copy always did.
#pragma once

#include <string>

#include "updater/common/update_file.h"

namespace updater::boot {

// Room kept free beside the new file, for the file system's own blocks.
inline constexpr long long kBootFileSlackBytes = 64 * 1024;

// Writes every byte of `source` (a regular file open for reading) as `target` on the mounted boot
// partition: beside it as "<dir>/.<name>.XXXXXX" when the partition has room for it next to the
// old one, then synced and renamed over `target`, the directory synced; otherwise `target`
// rewritten in place and synced. Attributes as "cp" gives them: with kPreserve the source's mode,
// owner and times, with kPlain those of the file it replaces (a new one: the source's permission
// bits less the umask). Leftovers of a copy to `target` that was cut short are removed first.
// True when the file is on stable storage; false (errno set) after logging why not.
bool PlaceBootFile(const UpdateFile &source, const std::string &target, const CopyOptions &options);

// PlaceBootFile for a file of this machine (a backed-up boot file, collected checksum lines): the
// regular file at `sourcePath`, opened without following a link.
bool PlaceBootFile(const std::string &sourcePath, const std::string &target,
                   const CopyOptions &options = {});

// Removes the files "<dir>/.<name>.XXXXXX" that a copy to "<dir>/<name>" cut short (killed, or the
// power cut) left, each removal logged; the removals are synced by whoever syncs `dir` next.
void RemoveCutShortCopies(const std::string &dir, const std::string &name);

}  // namespace updater::boot
