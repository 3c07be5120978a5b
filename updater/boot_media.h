// The boot media phase of an update: the order in which the obsolete tools are removed, the
// bootloader script runs, the boot images are backed up, installed and verified (five attempts),
// the factory partition and the BIOS are updated; and the rollback of all of it.
#pragma once

namespace updater {

// How the boot media phase ended: the update goes on, or ends through the driver's exit path or
// through its rollback. On a failure the run's status and failure stage are set.
enum BootMediaOutcome {
    kBootMediaDone = 0,
    kBootMediaExitPath = 1,
    kBootMediaRollback = 2,
};

// Attempts at installing and verifying the boot images before the update is rolled back.
inline constexpr int kBootVerifyAttempts = 5;
// Pause before the boot partition is mounted afresh for a verification, and after a BIOS image
// was staged.
inline constexpr unsigned kBootSettleSeconds = 5;

}  // namespace updater

// Runs the boot media phase with the driver settings; one of updater::BootMediaOutcome. Sets the
// flash-update state to 0 whenever the media may have been written.
int UpdateBootMedia(void);

// Restores the boot partition, withdraws a staged BIOS image and removes the placed payload. 0
// when it ran; -1 when the boot partition could not be opened (nothing else was done).
int RollbackBootMedia(void);
