// Files at fixed names in shared directories such as /tmp, which this root program creates and
// then writes or reads back: whatever already stands at the name (a stale file, another user's
// file, a planted symbolic link) is removed first, and the new file is created exclusively and
// never through a symbolic link; or the new file is renamed onto the name.
#pragma once

#include <sys/types.h>

#include <string>

#include "vlib_scoped.h"

namespace updater {

// Removes what stands at `path` (not a directory) and creates a new, empty file there with
// `mode`, open for writing. An empty owner (errno set) when that fails.
vela::UniqueFd CreateFreshFile(const char *path, mode_t mode = 0644);

// Opens `path` for reading unless it is a symbolic link. An empty owner (errno set) otherwise.
vela::UniqueFd OpenNoFollow(const char *path);

// Frees the fixed name `path`, never following a link: an empty directory there is removed, any
// other directory is renamed aside to a new "<path>.XXXXXX" beside it (its contents kept for its
// owner), anything else is unlinked. True when nothing stands at `path` any more (errno set
// otherwise).
bool ClearFixedName(const char *path);

// Replaces whatever stands at the fixed name `path` by a new file holding `text`: written beside
// it as "<path>.XXXXXX" (created with `mode`), synced and renamed onto the name
// (vela::kv::Replacement), so that no lock on the old file and nothing planted there keeps the
// text out; a directory planted at the name, which refuses the rename, is cleared away
// (ClearFixedName) and the replacement tried again. 0, or -1 (errno set). The error word is left
// as it was.
int ReplaceFixedFile(const char *path, const std::string &text, mode_t mode);

// Removes what a replacement of `path` killed before its rename left behind: the regular files
// "<path>.XXXXXX" (six letters or digits) beside it that this process's user owns. What anyone
// else owns, and directories (ClearFixedName moves planted ones aside under such names), stay.
void ClearOwnLeftovers(const char *path);

}  // namespace updater
