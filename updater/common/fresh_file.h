// Files at fixed names in shared directories such as /tmp, which this root program creates and
// then writes or reads back: whatever already stands at the name (a stale file, another user's
// file, a planted symbolic link) is removed first, and the new file is created exclusively and
// never through a symbolic link.
#pragma once

#include <sys/types.h>

#include "vlib_scoped.h"

namespace vela {

// Removes what stands at `path` (not a directory) and creates a new, empty file there with
// `mode`, open for writing. An empty owner (errno set) when that fails.
UniqueFd CreateFreshFile(const char *path, mode_t mode = 0644);

// Opens `path` for reading unless it is a symbolic link. An empty owner (errno set) otherwise.
UniqueFd OpenNoFollow(const char *path);

// Frees the fixed name `path`, never following a link: an empty directory there is removed, any
// other directory is renamed aside to a new "<path>.XXXXXX" beside it (its contents kept for its
// owner), anything else is unlinked. True when nothing stands at `path` any more (errno set
// otherwise).
bool ClearFixedName(const char *path);

}  // namespace vela
