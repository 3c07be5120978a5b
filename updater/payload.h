// Hand-over of the new root archive and its companions to the target volume, for the next boot
// to install, and their removal after a failed update.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "updater/common/payload_names.h"
#include "updater/run/run.h"
#include "updater/versions/version_info.h"

// Places "hda1.tgz" of the run's update directory on its target volume: decompressed to
// "VelaUpgrade.tar" when the volume has room for the extract sizes plus 10240 KiB (or with -x),
// else moved as "VelaUpgrade.tar.gz"; writes the placed archive's line into "checksum.vela"
// beside it, then moves the extras (packages, index database, disk-pack image, SAS firmware
// tool). 0 when the archive (if any) is placed with its checksum line, both synced to stable
// storage; -1 otherwise. The extras never fail it.
int PlacePayload(updater::Run &run);

// Removes from the target volume whatever this run's PlacePayload may have left there (not
// "checksum.vela"): nothing when the run's journal shows that its placement has not begun. What
// this run moved there from the update directory, as its journal records, goes back there first
// (ReturnMovedPayload); what an earlier update had placed there, kept aside when the placement
// began, is put back last.
void RemovePlacedPayload(updater::Run &run);

namespace updater {

// The first part of PlacePayload: the root archive placed with its checksum line, both synced,
// then progress 'C' 70. *placed names the placed archive (empty when the update carries none).
// 0 or -1, as PlacePayload.
int PlaceRootArchive(const Run &run, std::string *placed);

// The second part of PlacePayload: the extras moved beside the archive (a failure is only
// logged), the target volume's names synced.
void MoveExtras(const Run &run);
// MoveExtras from the update directory `updateDir` onto the target volume `volume`.
void MoveExtrasBetween(const std::string &updateDir, const std::string &volume);

// RemovePlacedPayload from the target volume `volume`, the removals synced: the names a placement
// leaves there are removed, except those of `kept` (an earlier update's payload, see
// KeepPlacedPayload) that are not in the kept directory (never moved aside, or back already);
// then what the kept directory holds is put back (ReturnKeptPayload). True when no archive of the
// run is left there, all that was kept is back and the names are synced.
bool RemovePlacedPayloadFrom(const std::string &volume, const std::string &kept);

// The directory of `volume` that keeps an earlier update's payload aside: "velab@ckup/payload".
std::string KeptPayloadDir(const std::string &volume);

// What an earlier update placed on `volume` and left awaiting its boot, blank-separated: the names
// a placement leaves there ("VelaUpgrade.tar", "VelaUpgrade.tar.gz", "VelaUpgradePackages",
// "VelaUpgradeIndexdb.txz", "VelaUpgradeVelahdpackImg.txz", "sas_fw_upgrade_tool") that stand
// there, and "checksum.vela" with them when it stands too. Empty when none stands.
std::string PlacedPayloadNames(const std::string &volume);

// Makes the kept directory of `volume` empty (what stands there belongs to no journal) and syncs
// it. False (logged) when it cannot.
bool PrepareKeptPayloadDir(const std::string &volume);

// Moves `names` (PlacedPayloadNames, recorded in the journal first) of `volume` into its kept
// directory: each renamed, "checksum.vela" copied (the placement adds the new archive's line to
// it), the names synced. False (logged) at the first that cannot be kept.
bool KeepPlacedPayload(const std::string &volume, const std::string &names);

// Once the run's payload is placed: what of `kept` the run did not place again is put back on
// `volume`, as it stayed there before: the extras, and the archive when the run placed none
// (`placedArchive` false; a run that placed one supersedes the earlier one whatever its name).
// The rest of what was kept goes with the backup. A failure is only logged.
void ReturnUnreplacedPayload(const std::string &volume, const std::string &kept,
                             bool placedArchive);

// Whether `volume` holds no root archive but an earlier update's (one of `kept` that is not in the
// kept directory), and the kept directory none of `kept`: what a failed run leaves once it has put
// everything back.
bool PlacedPayloadPutBack(const std::string &volume, const std::string &kept);

// Puts back on `volume` what its kept directory holds of `names`: each renamed over its name,
// the names synced. True when none of them is left in the kept directory.
bool ReturnKeptPayload(const std::string &volume, const std::string &names);

// Those of them that stand in the update directory now, blank-separated: what a placement that
// begins now may move.
std::string PayloadSources(const Run &run);

// Puts back into the update directory `updateDir` what the placement moved from it onto the target
// volume `volume`: each of `sources` (blank-separated, as PayloadSources gave them when the
// placement began) that is gone from the update directory while its placed name stands on the
// volume. On the same file system it is renamed back; otherwise copied ("cp -a") beside its name
// as ".<name>.returning", the file system synced, then renamed into place; the update directory's
// names are synced. The volume's copy stays for RemovePlacedPayloadFrom. A copy that was cut short
// is removed by the next call. The names put back, blank-separated (a failure is logged).
std::string ReturnMovedPayload(const std::string &volume, const std::string &updateDir,
                               const std::string &sources);

// Head room in KiB added to the extract sizes before the archive is decompressed.
inline constexpr int64_t kPlacementHeadRoomKib = 10240;

// The free space on the target volume `volumePath` and what decompressing the root archive of
// `patch` needs (its four extract sizes plus the head room), in KiB. False, after logging, when the
// sizes are not positive or the volume cannot be examined: the archive is then moved, not
// decompressed.
bool DecompressionRoom(const PatchVersionInfo &patch, const char *volumePath,
                       unsigned long long *freeKib, unsigned long long *requiredKib);

// Progress of the decompression: `placedBytes` of the destination against `expectedKib`, weighted
// 0.7; 0 when the expected size is not positive.
int DecompressionProgress(int64_t placedBytes, int64_t expectedKib);

// The options of "/usr/bin/xz" that decompress the root archive to standard output: "-T0 -cd"
// (every CPU) when this process may run on more than one CPU and the installed xz decompresses in
// parallel, else "-cd". Asks xz for its version (one short run) only on a machine with more than
// one CPU. The bytes written are the same either way.
const char *DecompressionOptions();

// Whether `robotVersion`, the output of "xz --robot --version", names an xz and a liblzma of 5.4
// or later, which decompress an archive of several blocks in parallel.
bool XzDecompressesInParallel(std::string_view robotVersion);

}  // namespace updater
