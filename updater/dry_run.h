// The dry run's checks of what the update would write, run after the update's own checks: the
// boot partition (looked at read-only), the boot files the update must carry, the partition's
// files that the backup copies, the update's files against its checksum file, and the target
// volume's room for the root archive. They read and never write.
#pragma once

#include "updater/run/run.h"

namespace updater {

// Runs the checks with the settings, update directory and patch record of `run`, noting each in
// its check notes. Returns the status the update
// would end with at its first failure among them: 21, 19, 15 or 26; 0 when it would proceed.
int CheckWhatTheUpdateWouldWrite(Run &run);

}  // namespace updater
