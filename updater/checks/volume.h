// Data volumes: the storage service's volume table, the volume records built from it, and the kind
// and number of a volume from its mount path (what the mount table and statfs say about a mount
// point is updater/mounts/fs_info.h). Chains are singly linked and freed by their free operation.
#pragma once

#include <stdint.h>

#include "updater/common/fixed_paths.h"
#include "vlib_scoped.h"
#include "vlib_szlist.h"

// Volume kind, from the form of the mount path.
enum {
    VOLUME_KIND_INTERNAL = 1,  // "/volume" and digits
    VOLUME_KIND_X = 2,         // "/volumeX" and digits
    VOLUME_KIND_USB = 4,       // "/volumeUSB..."
    VOLUME_KIND_SATA = 8,      // "/volumeSATA..."
    VOLUME_KIND_GLUSTER = 64,  // "/volumeGluster..."
};

// Location of a volume (column 5 of the volume table); also the bits of a location mask.
enum {
    VOLUME_LOC_INTERNAL = 1,  // "loc-internal"
    VOLUME_LOC_EUNIT = 2,     // "loc-eunit": expansion unit
    VOLUME_LOC_USB = 4,       // "loc-usb"
    VOLUME_LOC_ESATA = 8,     // "loc-esata"
};

// Container type (column 6 of the volume table).
enum {
    VOLUME_CNR_CROSS = 1,     // "cnr-cross"
    VOLUME_CNR_INTERNAL = 2,  // "cnr-internal"
    VOLUME_CNR_EUNIT = 4,     // "cnr-eunit"
    VOLUME_CNR_OTHER = 8,     // anything else
};

// Volume status (column 3) and task (column 4).
enum {
    VOLUME_STATUS_NORMAL = 1,
    VOLUME_STATUS_CRASHED = 2,  // "crashed"
    VOLUME_TASK_NONE = 1,
    VOLUME_TASK_BUILDING = 2,  // "building"
};

// One accepted row of the volume table.
typedef struct _VOLUME_TABLE_ENTRY {
    char szDevPath[128];
    char szMountPoint[128];
    uint32_t status;
    uint32_t task;
    uint32_t containerType;
    uint32_t location;
    struct _VOLUME_TABLE_ENTRY *pNext;
} VOLUME_TABLE_ENTRY;

// Answers of a volume-table filter for one entry.
enum {
    VOLUME_TABLE_KEEP = 0,       // keep it and read on (also any other value not listed here)
    VOLUME_TABLE_DROP = 1,       // leave it out and read on
    VOLUME_TABLE_KEEP_STOP = 2,  // keep it and stop reading
    VOLUME_TABLE_ABORT = 3,      // end the whole enumeration with -1
};
typedef int (*VOLUME_TABLE_FILTER)(const VOLUME_TABLE_ENTRY *pEntry, void *pContext);

// One volume, as the checks see it.
typedef struct _VOLUME_INFO {
    int32_t volumeNumber;
    uint32_t volumeKind;
    uint32_t containerType;
    int32_t fsType;  // FS_TYPE_* of the mount, -1 without file-system information
    char szDevPath[32];
    int32_t hasFSInfo;
    char szMountPoint[32];
    uint64_t availBytes;
    uint64_t totalBytes;
    int32_t writable;
    struct _VOLUME_INFO *pNext;
} VOLUME_INFO;

// Bit of the flag word of the volume enumerations: keep volumes that serve as GlusterFS bricks.
enum { VOLUME_INFO_KEEP_GLUSTER_BRICK = 0x1 };

// Volume number and kind of a mount path.
typedef struct _VOLUME_PATH_INFO {
    int32_t volumeNumber;
    uint32_t volumeKind;
} VOLUME_PATH_INFO;

// Root of the volume that holds a path, and the volume's kind.
typedef struct _VOLUME_ROOT_INFO {
    char szRootPath[128];
    uint32_t volumeKind;
} VOLUME_ROOT_INFO;

// Reads the volume table into *ppEntries (in reverse file order), offering each parsed row to
// `filter` (none keeps every row). Without the table file nothing is read and 0 is returned with
// *ppEntries untouched. -1 on a missing out pointer (0x0D00), an unreadable table, or a filter
// that aborts.
int VolumeTableEnum(VOLUME_TABLE_ENTRY **ppEntries, VOLUME_TABLE_FILTER filter, void *pContext);
// The location filter: `pContext` points to a uint32_t location mask. Aborts on a missing entry,
// drops entries whose location is not in the mask.
int VolumeTableLocationFilter(const VOLUME_TABLE_ENTRY *pEntry, void *pContext);
void VolumeTableFree(VOLUME_TABLE_ENTRY *pEntries);

// Builds a VOLUME_INFO for each table entry (in the table's file order) and appends them to
// *ppList. Brick volumes of a GlusterFS storage node are left out unless `flags` keeps them. A
// mount point that is not a volume path fails the call (-1) and adds nothing.
int VolumeInfoListFromTable(VOLUME_INFO **ppList, const VOLUME_TABLE_ENTRY *pEntries, int firstOnly,
                            int flags);
// Internal and expansion-unit volumes sorted by volume number; none when there are none or on
// failure (error word 0xF100 or 0x8300; cleared on success).
VOLUME_INFO *VolumeInfoEnum(int firstOnly, int flags);
// Volumes whose location is in `locationMask` (0 counts as internal): the internal and
// expansion-unit volumes sorted first, then USB and eSATA volumes in table order.
VOLUME_INFO *VolumeInfoEnumAll(int firstOnly, uint32_t locationMask, int flags);
void VolumeInfoFree(VOLUME_INFO *pList);

// Volume number and kind of a mount path such as "/volume1" or "/volumeUSB1/usbshare1".
// 1 when parsed, 0 when the path is not a volume path, -1 on a missing argument (0x0D00).
int VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo);
// Root and kind of the volume that holds `szPath`. 0 or -1 (missing argument: 0x0D00).
int VolumePathRootParse(const char *szPath, VOLUME_ROOT_INFO *pInfo);

// 1 when the volume mounted at `szMountPoint` holds a GlusterFS brick of this storage node, 0 when
// not, below 0 on error.
int VolumeIsUsedByGlusterfs(const char *szMountPoint);
// 1 when this node has the GlusterFS storage role, 0 when not, below 0 on error.
int GlusterStorageNodeCheck(void);

namespace updater {

// Owners of the records above, each released with its free operation when the owner ends.
struct VolumeTableTraits {
    static VOLUME_TABLE_ENTRY *InvalidValue() { return nullptr; }
    static void Free(VOLUME_TABLE_ENTRY *pEntries) { VolumeTableFree(pEntries); }
};
using UniqueVolumeTable = vela::Scoped<VolumeTableTraits>;

struct VolumeInfoTraits {
    static VOLUME_INFO *InvalidValue() { return nullptr; }
    static void Free(VOLUME_INFO *pList) { VolumeInfoFree(pList); }
};
using UniqueVolumeInfo = vela::Scoped<VolumeInfoTraits>;

}  // namespace updater
