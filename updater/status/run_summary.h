// What an update did, in words, for the person at the console: the step it is in (also kept in
// the step file, for the status reader), what a failure's rollback put back, and the one closing
// line a run ends with on a terminal.
#pragma once

#include <string>

namespace updater {

// The update enters step `key` (a key of kUpdateSteps); `attempt` of `attempts` for a retried
// step. Replaces the step file, except in a dry run. Never fails the update.
void EnterStep(const char *key, int attempt = 0, int attempts = 0);

// The run is in step `key` for its closing line only; the step file is left as it is (the repair
// of an interrupted update, which --recover runs without writing any status file).
void NoteStep(const char *key);

// The command line was rejected: the step file names the command line (kCommandLineStep), ahead
// of the progress line that says so, which a failure of stage 'A' with status 21 shares. The run's
// own step, and so its closing line, stays as it is. Nothing in a dry run.
void NoteCommandLineRejected();

// The run ends with its journal still open, for the repair at the next start.
void NoteRepairPending();

// What a restore of the boot partition's files came to.
enum class BootRestore {
    kNotRun,       // no restore was attempted
    kRestored,     // every replaced file is back
    kIncomplete,   // the restore ran and failed for some file
    kNoPartition,  // the boot partition could not be opened: nothing was restored
};

// The install onto the boot partition has begun (files may have been replaced).
void NoteBootFilesWritten();
void NoteBootRestore(BootRestore restore);
// The rollback left a staged BIOS image on the boot partition: it could not be withdrawn (told
// only once the BIOS step was reached: before it there is nothing to withdraw).
void NoteBiosNotWithdrawn();
void NotePayloadRemoved();
// A detail of the failure beyond its step (for example which file did not verify).
void NoteFailureDetail(const std::string &detail);
// What the repair of an interrupted update did (rolled back or completed it).
void NoteRepair(const std::string &what);
// The run was stopped by terminating signal `signal` (SIGTERM, SIGINT or SIGHUP).
void NoteStopSignal(int signal);
// "SIGTERM", "SIGINT", "SIGHUP"; "a signal" for any other.
const char *StopSignalName(int signal);

// The closing line of a run that ended with `status`: the outcome, the status and its meaning,
// and for a failure the step that failed (and the signal that stopped it) and what was put back,
// or what a repair did or kept. No newline.
std::string ClosingLine(int status);

// Writes the closing line to standard error when that is a terminal; nothing otherwise.
void PrintClosingLine(int status);

// Forgets what was noted (tests).
void ResetRunSummary();

}  // namespace updater
