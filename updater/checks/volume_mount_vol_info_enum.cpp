// VolumeInfoEnum: the internal and expansion-unit volumes, sorted by volume number.
#include <algorithm>
#include <vector>

#include "updater/checks/volume.h"
#include "vlib_error.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/volume_mount_vol_info_enum";

// The stable sort keeps table order among equal numbers. The pointers are relinked from last to
// first, so numbers 3, 1, 2 come back as 1, 2, 3 with the head first.
VOLUME_INFO *SortByNumber(VOLUME_INFO *list) {
    std::vector<VOLUME_INFO *> records;
    for (VOLUME_INFO *info = list; info != nullptr; info = info->pNext) {
        records.push_back(info);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const VOLUME_INFO *a, const VOLUME_INFO *b) {
                         return a->volumeNumber < b->volumeNumber;
                     });
    VOLUME_INFO *sorted = nullptr;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        (*it)->pNext = sorted;
        sorted = *it;
    }
    return sorted;
}

}  // namespace

VOLUME_INFO *VolumeInfoEnum(int firstOnly, int flags) {
    updater::UniqueVolumeTable table;
    uint32_t mask = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
    if (VolumeTableEnum(updater::UniqueVolumeTable::Receiver(table).get(),
                        VolumeTableLocationFilter, &mask) < 0) {
        VLOG(LOG_ERR, "Fail to enum volume table");
        return VLIB_FAIL(VLIB_ERR_VOLUME_ROW, nullptr);
    }
    VOLUME_INFO *list = nullptr;
    const int built = VolumeInfoListFromTable(&list, table.get(), firstOnly, flags);
    // The table is released as soon as the list is built, since Fill copied every field it needs
    // out of the entries.
    table.reset();
    if (built < 0) {
        VLOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        return VLIB_FAIL(VLIB_ERR_VOLUME_LIST, nullptr);
    }
    // Success clears the error state, so a null return with no error set means no built-in volume
    // was found.
    VLIBCErrSet(0, nullptr, 0);
    return SortByNumber(list);
}
