// The names of an update's payload: what the placement may move from the update directory onto the
// target volume, and what it leaves there; the journal names them and is checked against them.
#pragma once

#include <string>
#include <string_view>

#include "updater/common/fixed_paths.h"

namespace updater {

// What the placement may move from the update directory, by its name there and on the volume.
struct PayloadMove {
    const char *source;
    const char *placed;
};
inline constexpr PayloadMove kPayloadMoves[] = {{kRootArchive, kMovedArchive},
                                                {kPackagesDir, kPlacedPackages},
                                                {kIndexdbFile, kPlacedIndexdb},
                                                {kHdpackImageFile, kPlacedHdpackImage},
                                                {kSasTool, kSasTool}};

// What a placement leaves on the target volume, by its name there.
inline constexpr const char *kPlacedNames[] = {kPlacedArchive, kMovedArchive,      kPlacedPackages,
                                               kPlacedIndexdb, kPlacedHdpackImage, kSasTool};

// Whether `name` is among the blank-separated `names`.
bool AmongNames(std::string_view names, std::string_view name);

// Whether `name` is one the placement may move from the update directory onto the target volume:
// "hda1.tgz" (moved as "VelaUpgrade.tar.gz" when it is not decompressed), "packages",
// "indexdb.txz", "velahdpack_img.txz", "sas_fw_upgrade_tool".
bool IsPayloadSource(std::string_view name);

// Whether `names` are placed names (kPlacedNames) or "checksum.vela", blank-separated, each at
// most once: what the journal may record as kept aside of an earlier update.
bool AreKeptPayloadNames(const std::string &names);

}  // namespace updater
