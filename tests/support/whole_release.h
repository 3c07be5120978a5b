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
// The factory partition is never rolled back: whole when it holds nothing of the update's, or only
// the update's files. Its EFI loader is written beside its name and renamed into place, then its
// checksum file: an interruption between the two leaves the update's loader, whole, with its line
// not yet written, which the next update installs again (the update's GRUB version is recorded
// only once the loader verified, or when the partition had none and the loader is installed from
// every running build of such a partition). That is whole too, but the loader verifies only once an
// update has run to its end.
#pragma once

#include <map>
#include <string>
#include <vector>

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
    bool backup = false;     // the backup directory stands on the target volume
    // Files the updater writes beside a name before it renames them into place (".zImage.XXXXXX"
    // on the boot and factory partitions, "journal.XXXXXX" beside the journal), left behind.
    std::vector<std::string> leftovers;
};

// Reads what the appliance holds: the boot and factory partitions (mounted read-only beside
// whatever mounts them now) and the target volume `volume` (mounted).
ApplianceState ReadAppliance(const std::string &volume);

// The verdict on one state.
struct ReleaseVerdict {
    std::string release;  // "old" or "new" when whole; empty when not
    std::string text;     // "old", "new", or what is not whole ("boot mixed (new: zImage; ...")
    bool factoryWhole = false;
    bool factoryVerifies = false;  // no EFI loader, or one that verifies against its line
    std::string factory;           // "untouched", "new", or what is wrong with it
};

// Judges `now` against the old and the new release.
ReleaseVerdict JudgeRelease(const ApplianceState &now, const ApplianceState &oldRelease,
                            const ApplianceState &newRelease);

// Whether no process holds the update run lock.
bool RunLockFree();

// What stands at the journal's name ("phase=payload", or "damaged: <what>"): empty when nothing
// does, which is what a closed journal is (the "journal.XXXXXX" files a cut-short write leaves
// beside it are not the journal: the next run's journal removes them).
std::string UnfinishedJournal();

// The journal's directory, on the system's root file system.
inline constexpr char kJournalDir[] = "/var/lib/vela-updater";

}  // namespace testing_support
