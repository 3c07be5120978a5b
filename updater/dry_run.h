// The dry run's checks of what the update would write, run after the update's own checks: the
// target volume's room for the root archive, the boot files the update must carry, and the
// update's files against its checksum file. They read and never write.
#pragma once

namespace updater {

// Runs the three checks with the driver settings and the patch record of the run, noting each in
// the check report (the update directory is the working directory). Returns the status the
// update would end with at its first failure among them: 26, 19 or 21; 0 when it would proceed.
int CheckWhatTheUpdateWouldWrite();

}  // namespace updater
