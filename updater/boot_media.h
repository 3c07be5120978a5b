// The boot media phase of an update: the order in which the obsolete tools are removed, the
// bootloader script runs, the boot images are backed up, installed and verified (five attempts),
// the factory partition and the BIOS are updated; and the rollback of all of it.
#pragma once

#include "updater/run/run.h"
#include "updater/step_result.h"

namespace updater {

// Attempts at installing and verifying the boot images before the update is rolled back.
inline constexpr int kBootVerifyAttempts = 5;
// Pause before the boot partition is mounted afresh for a verification, and after a BIOS image
// was staged.
inline constexpr unsigned kBootSettleSeconds = 5;

}  // namespace updater

// Runs the boot media phase of `run`. The run goes on when it is done; a failure
// carries its status and stage and ends the run through the exit path or, once the media may have
// been written, through the rollback.
updater::StepResult UpdateBootMedia(updater::Run &run);

// Restores the boot partition, withdraws a staged BIOS image and removes the placed payload. 0
// when it ran; -1 when the boot partition could not be opened (nothing else was done).
int RollbackBootMedia(updater::Run &run);

namespace updater {

// After a failure: whether the boot media are as the run found them: no boot file replaced, or
// every replaced one restored (and synced), and no staged BIOS image left on the boot partition.
bool BootMediaPutBack(const Run &run);

}  // namespace updater
