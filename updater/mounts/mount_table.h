// Reading the kernel's mount table, shared by the file-system enumerations.
#pragma once

#include <mntent.h>

#include <cstring>

#include "updater/common/fixed_paths.h"
#include "vlib_scoped.h"

namespace updater {

// Size of the buffer that one mount-table entry is read into.
inline constexpr int kMountEntrySize = 4096;
// Overlay of the root file system on some models: never a data mount.
inline constexpr char kAufsType[] = "aufs";

struct MountTableTraits {
    static FILE *InvalidValue() { return nullptr; }
    static void Free(FILE *table) { endmntent(table); }
};
using UniqueMountTable = vela::Scoped<MountTableTraits>;

inline bool OptionsBeginWith(const struct mntent &entry, const char *prefix) {
    return strncmp(entry.mnt_opts, prefix, strlen(prefix)) == 0;
}

}  // namespace updater
