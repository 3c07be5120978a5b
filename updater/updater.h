// The update driver: its settings (fixed once the command line is parsed and read by the other
// stages), the state of the update run, and the program's entry point.
#pragma once

#include "updater/checks/version_info.h"

namespace updater {

// Results of the driver that become the exit status (the checks' codes pass through unchanged).
enum DriverStatus {
    kStatusBadCommandLine = -1,  // unknown option, missing argument, bad -k, -d out of place
    kStatusNoWorkingDir = 1,     // the working directory cannot be opened
    kStatusNoRestoreDir = 2,     // the saved directory cannot be restored at the end
    kStatusNoUpdateDir = 3,      // the update directory (or the -b/-f directory) cannot be entered
    kStatusRootMountFailed = 5,  // -d: the root partition cannot be mounted at "/tmpRoot"
    kStatusIdentityMismatch = 12,  // small update for another model
    kStatusBootBackup = 15,        // the boot images cannot be backed up
    kStatusBootInstall = 16,       // the boot images cannot be installed
    kStatusBootInit = 19,          // bootloader script or boot-file set unusable
    kStatusBootMedia = 21,         // boot partition, verification, factory partition or BIOS
    kStatusPlacement = 26,         // the payload cannot be placed
    kStatusMigrationBackup = 61,   // migration backup failed on a dual-head system
};

// Progress value written when the command line is rejected.
inline constexpr int kProgressBadCommandLine = -21;

// Stage letters of the progress file.
inline constexpr char kStageSetUp = 'A';
inline constexpr char kStageBootMedia = 'P';
inline constexpr char kStagePostUpdate = 'C';
inline constexpr char kStageCompleted = 'R';
inline constexpr char kStageCompletedSilent = 'S';

// Settings fixed from the start-up and the command line.
struct DriverSettings {
    char szTargetVolume[32] = "/volume1";  // receives the payload and "velab@ckup"
    char szUpdateDir[256] = "";            // absolute; the working directory of the update
    char szLanguage[8] = "enu";
    char szProgramPath[1024] = "";  // set by -p
    char szRecoverRoot[32] = "";    // set by -a
    int groupUpdate = 0;
    int networkInstall = 0;
    int emmcBoot = 0;
    int velabootPresent = 1;  // the two boot partitions exist on the platforms served
    int smallUpdate = 0;
    int forcedMigrationBackup = 0;
    int forceDecompress = 0;
    char finalStage = kStageCompleted;
};

// Where the update run stands; the boot media sequence sets it as well.
struct RunState {
    int status = 0;
    char failureStage = kStageSetUp;
    int flashUpdateState = 1;  // 0 once the boot media update has run: a failure rolls back
    PatchVersionInfo patch{};  // filled by the checks, read by the payload placement
};

const DriverSettings &Settings();
DriverSettings &MutableSettings();
RunState &CurrentRun();

// Runs the program with its command line; returns the exit status (its low 8 bits are used).
int UpdaterMain(int argc, char **argv);

}  // namespace updater
