// The run summary: the current step (mirrored into the step file), what was put back after a
// failure, and the closing line. The step file is replaced atomically and its failures are
// ignored: it is a convenience for readers and must never change the update's course.
#include "updater/status/run_summary.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "updater/common/fresh_file.h"
#include "updater/status/update_outcome.h"
#include "vlib_log.h"

namespace updater {
namespace {

constexpr mode_t kStepFileMode = 0644;

}  // namespace

// Replaces the step file, whatever stands at its name in the shared /tmp (a directory planted
// there is cleared away); the first write of a run first removes the temporary files that a killed
// run's writer left. Keeps the error word as it was, since this file is no part of the update's
// own reporting.
void RunSummary::WriteStepFile(const std::string &step, int attempt, int attempts) {
    if (!leftoversCleared_) {
        updater::ClearOwnLeftovers(kStepFile);
        leftoversCleared_ = true;
    }
    const std::string line =
        step + " " + std::to_string(attempt) + " " + std::to_string(attempts) + "\n";
    static_cast<void>(updater::ReplaceFixedFile(kStepFile, line, kStepFileMode));
}

std::string RunSummary::StepText() const {
    const char *words = UpdateStepWords(step_);
    std::string text = words != nullptr ? words : step_;
    if (attempts_ > 0) {
        text += ", attempt " + std::to_string(attempt_) + " of " + std::to_string(attempts_);
    }
    if (!detail_.empty()) {
        text += " (" + detail_ + ")";
    }
    return text;
}

std::string RunSummary::PutBackText() const {
    std::string text;
    switch (restore_) {
        case BootRestore::kRestored:
            text = "the boot files were restored";
            break;
        case BootRestore::kIncomplete:
            text = "restoring the boot files failed for some of them";
            break;
        case BootRestore::kNoPartition:
            text = "the boot partition could not be opened, so the boot files were not restored";
            break;
        case BootRestore::kNotRun:
            text = bootWritten_ ? "the boot files were not restored"
                                : "no boot file had been replaced";
            break;
    }
    if (biosReached_ && biosNotWithdrawn_) {
        text += "; the staged BIOS image could not be withdrawn";
    }
    if (payloadRemoved_) {
        text += "; the placed root archive was removed from the target volume";
    }
    return text;
}

const char *StopSignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void RunSummary::EnterStep(const char *key, int attempt, int attempts) {
    step_ = key != nullptr ? key : "";
    attempt_ = attempt;
    attempts_ = attempts;
    detail_.clear();
    biosReached_ = biosReached_ || step_ == "bios";
    if (writesStepFile_) {
        WriteStepFile(step_, attempt_, attempts_);
    }
}

void RunSummary::NoteCommandLineRejected() {
    if (writesStepFile_) {
        WriteStepFile(kCommandLineStep, 0, 0);
    }
}

void RunSummary::NoteStep(const char *key) {
    step_ = key != nullptr ? key : "";
    attempt_ = 0;
    attempts_ = 0;
    detail_.clear();
}

std::string RunSummary::ClosingLine(int status) const {
    const int seen = status & 0xFF;
    // A repair that ran first, before the update, -b or -f this line is about.
    const std::string repaired =
        repair_.empty() || step_ == "repair" ? "" : " First, " + repair_ + ".";
    if (seen == 0) {
        if (step_ == "repair" || (step_.empty() && !repair_.empty())) {
            return "updater: done (0): " + repair_;
        }
        return (step_ == "done" ? "updater: done (0): the update is installed; the new "
                                  "root file system is installed at the next boot"
                                : "updater: done (0): success") +
               repaired;
    }
    std::string line =
        "updater: failed (" + std::to_string(seen) + "): " + ExitStatusMeaning(seen) + ".";
    if (step_.empty()) {
        return line + repaired;
    }
    if (step_ == "repair") {
        return line + " Failed step: " + StepText() + ". Kept: the journal and the backup.";
    }
    if (stopSignal_ != 0) {
        line += std::string(" Stopped by ") + StopSignalName(stopSignal_) + ".";
    }
    line += " Failed step: " + StepText() + ".";
    if (step_ == "checks") {
        return line + " Nothing was changed." + repaired;
    }
    line += " Put back: " + PutBackText() + ".";
    if (repairPending_) {
        line +=
            " The journal keeps the update in flight: the next start, or updater --recover, "
            "repairs it.";
    }
    return line + repaired;
}

void RunSummary::PrintClosingLine(int status) const {
    const int savedErrno = errno;  // isatty sets it when the answer is no
    const bool terminal = isatty(STDERR_FILENO) == 1;
    errno = savedErrno;
    if (!terminal) {
        return;
    }
    fflush(stderr);
    vela::WriteErrorLine(ClosingLine(status));
}

}  // namespace updater
