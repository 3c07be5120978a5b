// SystemDRIsRunning: whether system disaster recovery runs; the settings' answer is remembered in
// a marker file, a marker that cannot be made is logged and the answer kept.
#include <sys/stat.h>

#include "vlib_file.h"
#include "vlib_ha.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "updater_util";

// Any kind of file counts as a marker.
bool Exists(const char *path) {
    struct stat status;
    return lstat(path, &status) == 0;
}

}  // namespace

int SystemDRIsRunning() {
    if (Exists(kSystemDrRunningMarker)) {
        return 1;
    }
    if (Exists(kSystemDrNotRunningMarker)) {
        return 0;
    }
    const int answer =
        VLIBCFileCheckKeyValue(vela::kSystemInfoConf, "runsystemdr", "yes") == 1 ? 1 : 0;
    const char *marker = answer == 1 ? kSystemDrRunningMarker : kSystemDrNotRunningMarker;
    if (VLIBCFileTouch(marker) != 0) {
        VLOG(LOG_ERR, "Failed to touch '%s'", marker);
    }
    return answer;
}
