// The check run before an update writes anything: the update's version record, room on the
// system partition, the model, the upgrade path, room on a data volume for the update's packages
// (older systems), and in network-install mode the upgrade path against the system on disk.
#pragma once

#include <stdint.h>

#include <string>

#include "updater/common/updater_settings.h"
#include "updater/status/status_channels.h"
#include "updater/versions/version_info.h"
#include "updater/versions/version_records.h"

// 0 when the update in the update directory may be installed, else an updater result code (5, 6,
// 7, 8, 9, 10, 12, 13, 16, 20); `extramsg` of the message file tells the user why where there is
// a reason to give. Fills *pPatch for the payload placement. In network-install mode "/tmpRoot"
// is unmounted before returning, on every path.
int CheckPackageSize(int networkInstall, PatchVersionInfo *pPatch,
                     updater::StatusChannels &channels, updater::VersionRecords &versions);

namespace updater {
class TmpRootMount;
}  // namespace updater

// Network-install mode: the upgrade path from the system installed on disk to an update. The
// system partition is mounted at "/tmpRoot" through `tmpRoot` (which unmounts it with "umount -f"),
// and the record of the system there is compared with the update's, `*patch`, or without one with
// the record then read from `updateDir`. A disk without a readable system takes any update. 0; 5
// (kCheckRootMountFailed) when the partition cannot be mounted; else the code of the refusal or
// of the unreadable update record.
int CheckSystemOnDisk(updater::TmpRootMount &tmpRoot, const PatchVersionInfo *patch,
                      const char *updateDir, updater::StatusChannels &channels);

// Size in sectors of partition `partition` (1 or more) of `szDisk` ("sda" or "/dev/sda"), as the
// partition lister prints it, with its start sector and type id; -1 when it cannot be read.
int64_t RCPartitionConfigs(int partition, const char *szDisk, uint64_t *pStartSector,
                           uint32_t *pTypeId);

// Whether an update whose root archive needs `extractSizeKib` KiB, plus head room, fits on the
// system partition. With `detail`, says what was measured against what was needed, or why the
// partition could not be measured.
bool CheckSystemPartitionSize(int64_t extractSizeKib, std::string *detail = nullptr);

// Highest system build number whose update needs room on a data volume for its packages.
namespace updater {
inline constexpr int kLastBuildCheckingDataVolume = 7277;
}  // namespace updater

// Whether a read-write internal data volume has more than twice `packageExtractSizeKib` KiB
// available, or no internal volume is mounted; `szCaller` names the check in the log lines. With
// `storeMessage` a refusal for want of room is explained under `extramsg`. 0 when it passes, -1
// when it does not or the volumes cannot be listed.
int DataVolumeCapacityCheck(const char *szCaller, int64_t packageExtractSizeKib, int storeMessage);
int DataVolumeCapacityCheck(const char *szCaller, int64_t packageExtractSizeKib, int storeMessage,
                            updater::StatusChannels &channels);

// The volume-wide compatibility and capacity check, run on its own before an update is offered:
// hard checks (minimum version, room for iSCSI LUNs, the LDAP server and refused packages on a
// high-availability cluster, system disaster recovery) refuse at the first failure; soft checks
// (incompatible and never-supported packages, data-volume room, office package) are all run and
// their findings collected. The outcome goes to the reason file ("/tmp/customized_reason") as
// `can_continue` and `reason`, with texts from "texts/<language>/strings" beside the program.
// 0 when nothing was found, else 62 (kCheckVolumeFindings) for any refusal, finding or internal
// failure. On the passive node of a high-availability pair: 0 at once, the reason file untouched.
int CheckPackageSizeFullVolume(const updater::Settings &settings);
