// VolumeInfoEnumAll: the volumes of the asked locations; built-in ones sorted, then external ones
// in table order. A failing part leaves out its volumes and keeps the others.
#include "updater/checks/volume.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "lib/volume_mount_vol_all_enum";

constexpr uint32_t kBuiltIn = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
constexpr uint32_t kExternal = VOLUME_LOC_USB | VOLUME_LOC_ESATA;

}  // namespace

VOLUME_INFO *VolumeInfoEnumAll(int firstOnly, uint32_t locationMask, int flags) {
    if (locationMask == 0) {
        locationMask = VOLUME_LOC_INTERNAL;
    }
    VOLUME_INFO *list = nullptr;
    if ((locationMask & kBuiltIn) != 0) {
        list = VolumeInfoEnum(firstOnly, flags);
    }
    if ((locationMask & kExternal) == 0) {
        return list;
    }
    uint32_t external = locationMask & kExternal;
    updater::UniqueVolumeTable table;
    if (VolumeTableEnum(updater::UniqueVolumeTable::Receiver(table).get(),
                        VolumeTableLocationFilter, &external) < 0) {
        VLOG(LOG_ERR, "Fail to enum volume table");
        VLOG(LOG_ERR, "Fail to enum external volume");
        return list;
    }
    if (VolumeInfoListFromTable(&list, table.get(), firstOnly, 0) < 0) {
        VLOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        VLOG(LOG_ERR, "Fail to enum external volume");
    }
    return list;
}
