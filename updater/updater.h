// The update driver: the state of the update run (its settings are updater/updater_settings.h), and
// the program's entry point.
#pragma once

#include "updater/checks/version_info.h"
#include "updater/common/result_codes.h"
#include "updater/common/updater_settings.h"

namespace updater {

// Progress value written when the command line is rejected.
inline constexpr int kProgressBadCommandLine = -21;

// Stage letters of the progress file.
inline constexpr char kStageSetUp = 'A';
inline constexpr char kStageBootMedia = 'P';
inline constexpr char kStagePostUpdate = 'C';
inline constexpr char kStageCompleted = 'R';
inline constexpr char kStageCompletedSilent = 'S';

// Where the update run stands; the boot media sequence sets it as well.
struct RunState {
    int status = 0;
    char failureStage = kStageSetUp;
    int flashUpdateState = 1;  // 0 once the boot media update has run: a failure rolls back
    PatchVersionInfo patch{};  // filled by the checks, read by the payload placement
};

RunState &CurrentRun();

// Runs the program with its command line; returns the exit status (its low 8 bits are used).
int UpdaterMain(int argc, char **argv);

}  // namespace updater
