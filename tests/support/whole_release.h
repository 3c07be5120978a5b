// What release the appliance is on after an update was interrupted, for the rehearsals: the boot
// partition, the staged BIOS image and the payload on the target volume are read and compared with
// the old release (as the appliance held it before the update) and the new one (as a successful
// update left it); the factory partition, the run lock, the mount directories and the journal are
// looked at beside.
//
// A whole release is one of:
//   old  the old release's boot files, which verify against their checksum file, no staged BIOS
//        image, nothing of the payload on the target volume;
//   new  the new release's boot files, which verify, the BIOS image staged when the update stages
//        one, and the root archive placed with its checksum line, which verifies.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// Files by name.
using FileSet = std::map<std::string, std::string>;

// What the appliance holds.
struct ApplianceState {
    FileSet boot;            // the compared boot files of the boot partition
    int bootVerify = -1;     // 0 when the boot partition verifies against its checksum file
    std::string bios;        // the staged BIOS image; empty when none
    FileSet placed;          // the payload on the target volume: each placed name, with its
                             // checksum file's content under "checksum.vela"
    int volumeVerify = -1;   // 0 when the target volume verifies against its checksum file
    FileSet factory;         // the update's files on the factory partition (none: untouched)
    int factoryVerify = -1;  // 0 when the factory partition's EFI directory verifies
};

// Reads what the appliance holds: the boot and factory partitions (mounted read-only beside
// whatever mounts them now) and the target volume `volume` (mounted).
ApplianceState ReadAppliance(const std::string &volume);

// The verdict on one state.
struct ReleaseVerdict {
    std::string release;  // "old" or "new" when whole; empty when not
    std::string text;     // "old", "new", or what is not whole ("boot mixed (new: zImage; ...")
    bool factoryWhole = false;
    std::string factory;  // "untouched", "new", or what is wrong with it
};

// Judges `now` against the old and the new release.
ReleaseVerdict JudgeRelease(const ApplianceState &now, const ApplianceState &oldRelease,
                            const ApplianceState &newRelease);

// Whether no process holds the update run lock.
bool RunLockFree();

// What is left of an unfinished journal of an update run: empty when there is none (the journal
// is closed).
std::string UnfinishedJournal();

// The journal's directory, on the system's root file system.
inline constexpr char kJournalDir[] = "/var/lib/vela-updater";

}  // namespace testing_support
