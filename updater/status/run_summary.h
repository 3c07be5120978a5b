// What an update did, in words, for the person at the console: the step it is in (also kept in
// the step file, for the status reader), what a failure's rollback put back, and the one closing
// line a run ends with on a terminal.
#pragma once

#include <string>

namespace updater {

// What a failure's restore of the boot partition's files came to.
enum class BootRestore {
    kNotRun,       // no restore was attempted
    kRestored,     // every replaced file is back
    kIncomplete,   // the restore ran and failed for some file
    kNoPartition,  // the boot partition could not be opened: nothing was restored
};

// "SIGTERM", "SIGINT", "SIGHUP"; "a signal" for any other.
const char *StopSignalName(int signal);

// The summary of one run: its step, what it put back, and its closing line.
class RunSummary {
  public:
    // `writesStepFile`: whether entering a step replaces the step file (not in a dry run).
    explicit RunSummary(bool writesStepFile = true) : writesStepFile_(writesStepFile) {}

    // The update enters step `key` (a key of kUpdateSteps); `attempt` of `attempts` for a retried
    // step. Replaces the step file, unless the summary writes none. Never fails the update.
    void EnterStep(const char *key, int attempt = 0, int attempts = 0);

    // The run is in step `key` for its closing line only; the step file is left as it is (the
    // repair of an interrupted update, which --recover runs without writing any status file).
    void NoteStep(const char *key);

    // The command line was rejected: the step file names the command line (kCommandLineStep),
    // ahead of the progress line that says so, which a failure of stage 'A' with status 21
    // shares. The run's own step, and so its closing line, stays as it is. Nothing when the
    // summary writes no step file.
    void NoteCommandLineRejected();

    // The run ends with its journal still open, for the repair at the next start.
    void NoteRepairPending() { repairPending_ = true; }

    // The install onto the boot partition has begun (files may have been replaced).
    void NoteBootFilesWritten() { bootWritten_ = true; }
    void NoteBootRestore(BootRestore restore) { restore_ = restore; }
    // The rollback left a staged BIOS image on the boot partition: it could not be withdrawn
    // (told only once the BIOS step was reached: before it there is nothing to withdraw).
    void NoteBiosNotWithdrawn() { biosNotWithdrawn_ = true; }
    void NotePayloadRemoved() { payloadRemoved_ = true; }
    // A detail of the failure beyond its step (for example which file did not verify).
    void NoteFailureDetail(const std::string &detail) { detail_ = detail; }
    // What the repair of an interrupted update did (rolled back or completed it).
    void NoteRepair(const std::string &what) { repair_ = what; }
    // The run was stopped by terminating signal `signal` (SIGTERM, SIGINT or SIGHUP).
    void NoteStopSignal(int signal) { stopSignal_ = signal; }

    // The closing line of a run that ended with `status`: the outcome, the status and its
    // meaning, and for a failure the step that failed (and the signal that stopped it) and what
    // was put back, or what a repair did or kept. No newline.
    std::string ClosingLine(int status) const;

    // Writes the closing line to standard error when that is a terminal; nothing otherwise.
    void PrintClosingLine(int status) const;

  private:
    void WriteStepFile(const std::string &step, int attempt, int attempts);
    std::string StepText() const;
    std::string PutBackText() const;

    bool writesStepFile_ = true;
    std::string step_;
    int attempt_ = 0;
    int attempts_ = 0;
    bool bootWritten_ = false;
    BootRestore restore_ = BootRestore::kNotRun;
    bool biosReached_ = false;  // the BIOS step was entered: an image may have been staged
    bool biosNotWithdrawn_ = false;
    bool payloadRemoved_ = false;
    std::string detail_;
    bool leftoversCleared_ = false;  // the step writer's leftovers of a killed run are gone
    std::string repair_;             // what a repair did, when one completed
    int stopSignal_ = 0;
    bool repairPending_ = false;
};

}  // namespace updater
