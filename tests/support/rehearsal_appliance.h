// The appliance the rehearsals interrupt updates on: the update directories they run (made by the
// project's tools), the old release on the boot partition, and what a restart of the appliance
// clears.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Where each run's update is unpacked, and the program run from it.
inline constexpr char kRehearsalUpdateDir[] = "/tmp/update";
inline constexpr char kRehearsalUpdateProgram[] = "/tmp/update/updater";
// The update's progress file, and what the updater changes: the boot partition's mount directory,
// the system partition's and the journal's directory (the target volume comes beside).
inline constexpr char kProgressFile[] = "/tmp/update.progress";
// The update log, where every run and repair writes its lines.
inline constexpr char kUpdateLog[] = "/var/log/velaupdate.log";
std::vector<std::string> UpdaterChangePaths(const std::string &volume);

// The update directories of a rehearsal, made under `workDir`: the old release's files (build
// 25556, no archive), a good update of the new one (build 25600, the real updater, a 1 MiB root
// file system, the extras: packages, index database, disk-pack image) and a failing one (the same
// with a root archive that does not decompress: its placement fails after the boot media were
// written, and they are rolled back).
struct RehearsalUpdates {
    std::string oldRelease;
    std::string good;
    std::string failing;
};
// Makes them with the source tree's tools/make-update-dir and the build's checksum tool and
// updater; fails the current test when it cannot.
RehearsalUpdates MakeRehearsalUpdates(const std::string &workDir);

// Unpacks the update directory `update` afresh as /tmp/update.
void PlaceUpdate(const std::string &update);
// The boot partition as the old release left it: its files and their checksum file.
void SeedBootPartition(const std::string &oldRelease);
// The factory partition as the sandbox made it: empty.
void ClearFactoryPartition();
// Removes everything in the directory `dir` (a mount point stays).
void EmptyDirectory(const std::string &dir);

// What a restart of the appliance clears of an interrupted run: whatever is mounted at
// /tmp/bootmnt and /tmpRoot, the mount directory, the updater's files in /tmp and /run, the boot
// lock and the installation count (lowered to `installCount`).
void RestartAppliance(long installCount);

}  // namespace testing_support
