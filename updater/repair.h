// The repair of an interrupted update: what makes the appliance whole again when the journal shows
// an update that did not finish (killed, or the power cut). It runs first at every start of an
// update, -b and -f (with the run lock held), and alone as "updater --recover".
#pragma once

#include "updater/status/run_summary.h"

namespace updater {

// Whether anything stands at the journal's name (an update in flight, or a damaged journal). Reads
// only: writes nothing.
bool InterruptedUpdateRecorded();

// Looks for an unfinished journal and makes the appliance whole before anything else:
// - an update that had placed its root archive with a verifying line, after its boot media were
//   written and verified, is completed: both are verified again, the journal is closed and the
//   backup removed (on systems up to build 5873, whose update also prepares a database dump, it is
//   rolled back instead);
// - any other is rolled back: the boot partition restored from the backup the journal names and
//   verified (each file equal to its backup, and against the backup's checksum lines), a staged
//   BIOS image withdrawn, a placed payload removed, the journal closed, the backup removed.
// Everything it does goes to the system log and the update log. 0 when there was nothing to repair
// or the repair completed; kResultRepairFailed when it could not (a damaged journal, a backup that
// cannot be restored or does not verify): the journal and the backup are then kept. What it did
// is noted in `summary`, for the closing line.
int RepairInterruptedUpdate(RunSummary &summary);

}  // namespace updater
