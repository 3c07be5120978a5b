// VolumeTableEnum: the rows of the storage service's volume table that a filter keeps. A row that
// does not parse is skipped with a message, never fatal; everything gathered is released when the
// enumeration fails.
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/checks/volume.h"
#include "updater/common/copy_text.h"
#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_scoped.h"
#include "vlib_string.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "lib/volume_table_enum";

// Capacity given to both string lists when they are allocated.
constexpr int kListSize = 4096;
// A row must split into exactly six words: device path, mount point, status, task, location and
// container, in that order.
constexpr int kColumns = 6;

struct Word {
    const char *text;
    uint32_t value;
};
constexpr Word kLocations[] = {
    {"loc-internal", VOLUME_LOC_INTERNAL},
    {"loc-eunit", VOLUME_LOC_EUNIT},
    {"loc-usb", VOLUME_LOC_USB},
    {"loc-esata", VOLUME_LOC_ESATA},
};
constexpr Word kContainers[] = {
    {"cnr-cross", VOLUME_CNR_CROSS},
    {"cnr-internal", VOLUME_CNR_INTERNAL},
    {"cnr-eunit", VOLUME_CNR_EUNIT},
};

// The parameter is a reference to a four-element array, so it takes kLocations; the three-element
// kContainers is scanned by Container instead.
bool Lookup(const Word (&words)[4], const char *text, uint32_t *value) {
    for (const Word &word : words) {
        if (strcmp(text, word.text) == 0) {
            *value = word.value;
            return true;
        }
    }
    return false;
}

// An unknown container word maps to VOLUME_CNR_OTHER; unlike the location, it never rejects a row.
uint32_t Container(const char *text) {
    for (const Word &word : kContainers) {
        if (strcmp(text, word.text) == 0) {
            return word.value;
        }
    }
    return VOLUME_CNR_OTHER;
}

// The row as it reads, without its line break, for messages.
std::string RowText(const char *line) {
    // Strips every trailing newline and carriage return, so "a b\r\n" reads as "a b".
    std::string row(line);
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) {
        row.pop_back();
    }
    return row;
}

// Fills `entry` from the six columns; false when the row does not describe a volume.
bool ParseColumns(const VLIBSzList *columns, const char *line, VOLUME_TABLE_ENTRY *entry) {
    const char *location = VLIBCSzListGet(columns, 4);
    // Only the location is checked, so it alone rejects a row. The error state set here stays set,
    // although the enumeration goes on and may still return 0.
    if (!Lookup(kLocations, location, &entry->location)) {
        VLOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", location);
        VLOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", RowText(line).c_str());
        VLIBCErrSet(VLIB_ERR_VOLUME_ROW, kUnit, __LINE__);
        return false;
    }
    updater::CopyText(entry->szDevPath, VLIBCSzListGet(columns, 0));
    updater::CopyText(entry->szMountPoint, VLIBCSzListGet(columns, 1));
    // Only the exact word "crashed" marks a crashed volume, and only "building" a building task;
    // any other word means normal and none.
    entry->status = strcmp(VLIBCSzListGet(columns, 2), "crashed") == 0 ? VOLUME_STATUS_CRASHED
                                                                       : VOLUME_STATUS_NORMAL;
    entry->task = strcmp(VLIBCSzListGet(columns, 3), "building") == 0 ? VOLUME_TASK_BUILDING
                                                                      : VOLUME_TASK_NONE;
    entry->containerType = Container(VLIBCSzListGet(columns, 5));
    return true;
}

}  // namespace

void VolumeTableFree(VOLUME_TABLE_ENTRY *pEntries) {
    while (pEntries != nullptr) {
        VOLUME_TABLE_ENTRY *next = pEntries->pNext;
        free(pEntries);
        pEntries = next;
    }
}

// A null entry or context aborts the whole enumeration. Otherwise a row is kept when any location
// bit meets the mask, so INTERNAL|EUNIT keeps a loc-eunit row and drops a loc-usb one.
int VolumeTableLocationFilter(const VOLUME_TABLE_ENTRY *pEntry, void *pContext) {
    if (pEntry == nullptr || pContext == nullptr) {
        return VOLUME_TABLE_ABORT;
    }
    const uint32_t mask = *static_cast<const uint32_t *>(pContext);
    return (pEntry->location & mask) == 0 ? VOLUME_TABLE_DROP : VOLUME_TABLE_KEEP;
}

int VolumeTableEnum(VOLUME_TABLE_ENTRY **ppEntries, VOLUME_TABLE_FILTER filter, void *pContext) {
    if (ppEntries == nullptr) {
        VLOG(LOG_ERR, "Bad parameters");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    // A missing table, or one that is not a regular file, counts as success, with *ppEntries left
    // as the caller set it.
    if (VLIBCFileIsRegular(updater::kVolumeTablePath) != 1) {
        return 0;
    }
    vela::UniqueSzList lines(VLIBCSzListAlloc(kListSize));
    vela::UniqueSzList columns(VLIBCSzListAlloc(kListSize));
    if (!lines || !columns) {
        return -1;
    }
    const int readResult =
        VLIBCFileReadLines(updater::kVolumeTablePath, vela::UniqueSzList::Receiver(lines).get());
    if (readResult != 0) {
        VLOG(LOG_DEBUG, "Fail to open [%s]", updater::kVolumeTablePath);
        return -1;
    }

    updater::UniqueVolumeTable chain;
    for (int i = 0; i < lines.get()->count; ++i) {
        const char *line = VLIBCSzListGet(lines.get(), i);
        if (line == nullptr) {
            continue;
        }
        // Cleared before each row so words of an earlier row never count toward this one's six.
        VLIBCSzListClear(columns.get());
        const int fields = VLIBCStrTok(line, " \t\n", vela::UniqueSzList::Receiver(columns).get());
        // A tokenizer failure ends the whole enumeration, not just this row.
        if (fields < 0) {
            return -1;
        }
        if (fields != kColumns) {
            VLOG(LOG_DEBUG, "Wrong volume table row format [%s]", RowText(line).c_str());
            continue;
        }
        updater::UniqueVolumeTable entry(
            static_cast<VOLUME_TABLE_ENTRY *>(calloc(1, sizeof(VOLUME_TABLE_ENTRY))));
        if (!entry) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        if (!ParseColumns(columns.get(), line, entry.get())) {
            continue;
        }
        // Without a filter every parsed row is kept.
        const int answer = filter != nullptr ? filter(entry.get(), pContext) : VOLUME_TABLE_KEEP;
        if (answer == VOLUME_TABLE_DROP) {
            continue;
        }
        if (answer == VOLUME_TABLE_ABORT) {
            return -1;
        }
        // Each kept row goes in front, so rows A, B, C come out as C, B, A;
        // VolumeInfoListFromTable relies on that to restore file order.
        entry.get()->pNext = chain.release();
        chain.reset(entry.release());
        // KEEP_STOP keeps this row and then ends the scan.
        if (answer == VOLUME_TABLE_KEEP_STOP) {
            break;
        }
    }
    *ppEntries = chain.release();
    // Reached even when no row was kept, in which case *ppEntries is null.
    return 0;
}
