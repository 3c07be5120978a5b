// disk_sys_device_path_get: the device path of the system partition on this model.
#include <cstdio>

#include "updater/mounts/system_partition.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_platform.h"

namespace {

constexpr char kUnit[] = "disk/disk_sys_device_path_get";

}  // namespace

int disk_sys_device_path_get(char *szDevPath, size_t size) {
    if (szDevPath == nullptr || size == 0) {
        VLOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    int length = VLIBCConfSupportRaid() == 1
                     ? snprintf(szDevPath, size, "%s", vela::platform::kSystemRaidDevice)
                     : snprintf(szDevPath, size, "%s/%sa1", "/dev", "sd");
    // A cut device path would name another device.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        szDevPath[0] = '\0';
        return -1;
    }
    return 0;
}
