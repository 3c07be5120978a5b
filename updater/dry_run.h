// The dry run's checks of what the update would write, run after the update's own checks: the
// boot partition (looked at read-only), the boot files the update must carry, the partition's
// files that the backup copies, the update's files against its checksum file, and the target
// volume's room for the root archive. They read and never write.
#pragma once

namespace updater {

// Runs the checks with the driver settings and the patch record of the run, noting each in the
// check report (the update directory is the working directory). Returns the status the update
// would end with at its first failure among them: 21, 19, 15 or 26; 0 when it would proceed.
int CheckWhatTheUpdateWouldWrite();

}  // namespace updater
