// Answers about the high-availability set-up of this system, as the platform library and the
// checks need them: whether a high-availability cluster runs and whether this node holds its
// active role (the cluster library's answers, kept here through its marker files and settings),
// whether system disaster recovery runs, whether the unit has two heads, and the cluster's
// serial numbers.
#pragma once

#include <sys/stat.h>

// Markers under /tmp that remember the answers across processes.
inline constexpr char kHaRunningMarker[] = "/tmp/.ha.running";
inline constexpr char kHaNotRunningMarker[] = "/tmp/.ha.not.running";
inline constexpr char kDualHeadMarker[] = "/tmp/.dualhead";
inline constexpr char kNotDualHeadMarker[] = "/tmp/.not.dualhead";
inline constexpr char kHaRoleActiveMarker[] = "/tmp/ha_role_active";
inline constexpr char kSystemDrRunningMarker[] = "/tmp/.systemdr.running";
inline constexpr char kSystemDrNotRunningMarker[] = "/tmp/.systemdr.not.running";

namespace vela {
// A marker only has to exist: any kind of file, a dangling link included, counts.
inline bool MarkerExists(const char *path) {
    struct stat status;
    return lstat(path, &status) == 0;
}
}  // namespace vela

// 1 when high availability runs on this system, else 0. The marker files (of any kind) decide
// first; without
// them the settings do (`support_ha` of the factory defaults and `runha` of the system settings,
// both "yes"), and a "no" is remembered in kHaNotRunningMarker.
int HAIsRunning();

// 1 when high availability runs and this node holds the active role (kHaRoleActiveMarker is a
// regular file), else 0.
int HAIsRoleActive();

// 1 when system disaster recovery runs, else 0. Marker files of any kind decide first; without
// them `runsystemdr` of the system settings ("yes") does, and the answer is remembered in the
// matching marker (a marker that cannot be made is logged; the answer stands).
int SystemDRIsRunning();

// 1 when the unit has two heads, else 0: a marker file, else `support_dual_head` of the factory
// defaults, which is then remembered in a marker. Computed once per process.
int SupportDualHead();

// Files in which the high-availability cluster keeps the cluster's serial and custom serial.
inline constexpr char kHaClusterSerial[] = "/usr/vela/etc/ha/cluster_serial";
inline constexpr char kHaClusterCustomSerial[] = "/usr/vela/etc/ha/cluster_custom_serial";

// The cluster's serial (kind 0) or custom serial (kind 1), with the results of
// VLIBCSerialNumberGet.
int HAClusterSerialGet(char *buf, int size, int kind);
