// The run summary: the current step (mirrored into the step file), what was put back after a
// failure, and the closing line. The step file is replaced atomically and its failures are
// ignored: it is a convenience for readers and must never change the update's course.
#include "updater/status/run_summary.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "updater/common/fresh_file.h"
#include "updater/common/updater_settings.h"
#include "updater/status/update_outcome.h"
#include "vlib_log.h"

namespace updater {
namespace {

constexpr mode_t kStepFileMode = 0644;

struct Summary {
    std::string step;
    int attempt = 0;
    int attempts = 0;
    bool bootWritten = false;
    BootRestore restore = BootRestore::kNotRun;
    bool biosReached = false;  // the BIOS step was entered: an image may have been staged
    bool biosNotWithdrawn = false;
    bool payloadRemoved = false;
    std::string detail;
    bool leftoversCleared = false;  // the step writer's leftovers of a killed run are gone
    std::string repair;             // what a repair did, when one completed
    int stopSignal = 0;
    bool repairPending = false;
};

Summary gSummary;

// Replaces the step file, whatever stands at its name in the shared /tmp (a directory planted
// there is cleared away); the first write of a run first removes the temporary files that a killed
// run's writer left. Keeps the error word as it was, since this file is no part of the update's
// own reporting.
void WriteStepFile(const std::string &step, int attempt, int attempts) {
    if (!gSummary.leftoversCleared) {
        updater::ClearOwnLeftovers(kStepFile);
        gSummary.leftoversCleared = true;
    }
    const std::string line =
        step + " " + std::to_string(attempt) + " " + std::to_string(attempts) + "\n";
    static_cast<void>(updater::ReplaceFixedFile(kStepFile, line, kStepFileMode));
}

std::string StepText() {
    const char *words = UpdateStepWords(gSummary.step);
    std::string text = words != nullptr ? words : gSummary.step;
    if (gSummary.attempts > 0) {
        text += ", attempt " + std::to_string(gSummary.attempt) + " of " +
                std::to_string(gSummary.attempts);
    }
    if (!gSummary.detail.empty()) {
        text += " (" + gSummary.detail + ")";
    }
    return text;
}

std::string PutBackText() {
    std::string text;
    switch (gSummary.restore) {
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
            text = gSummary.bootWritten ? "the boot files were not restored"
                                        : "no boot file had been replaced";
            break;
    }
    if (gSummary.biosReached && gSummary.biosNotWithdrawn) {
        text += "; the staged BIOS image could not be withdrawn";
    }
    if (gSummary.payloadRemoved) {
        text += "; the placed root archive was removed from the target volume";
    }
    return text;
}

}  // namespace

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

void EnterStep(const char *key, int attempt, int attempts) {
    gSummary.step = key != nullptr ? key : "";
    gSummary.attempt = attempt;
    gSummary.attempts = attempts;
    gSummary.detail.clear();
    gSummary.biosReached = gSummary.biosReached || gSummary.step == "bios";
    if (GetSettings().dryRun == 0) {
        WriteStepFile(gSummary.step, gSummary.attempt, gSummary.attempts);
    }
}

void NoteCommandLineRejected() {
    if (GetSettings().dryRun == 0) {
        WriteStepFile(kCommandLineStep, 0, 0);
    }
}

void NoteStep(const char *key) {
    gSummary.step = key != nullptr ? key : "";
    gSummary.attempt = 0;
    gSummary.attempts = 0;
    gSummary.detail.clear();
}

void NoteRepairPending() {
    gSummary.repairPending = true;
}

void NoteBootFilesWritten() {
    gSummary.bootWritten = true;
}

void NoteBootRestore(BootRestore restore) {
    gSummary.restore = restore;
}

void NoteBiosNotWithdrawn() {
    gSummary.biosNotWithdrawn = true;
}

void NotePayloadRemoved() {
    gSummary.payloadRemoved = true;
}

void NoteFailureDetail(const std::string &detail) {
    gSummary.detail = detail;
}

void NoteRepair(const std::string &what) {
    gSummary.repair = what;
}

void NoteStopSignal(int signal) {
    gSummary.stopSignal = signal;
}

std::string ClosingLine(int status) {
    const int seen = status & 0xFF;
    // A repair that ran first, before the update, -b or -f this line is about.
    const std::string repaired = gSummary.repair.empty() || gSummary.step == "repair"
                                     ? ""
                                     : " First, " + gSummary.repair + ".";
    if (seen == 0) {
        if (gSummary.step == "repair" || (gSummary.step.empty() && !gSummary.repair.empty())) {
            return "updater: done (0): " + gSummary.repair;
        }
        return (gSummary.step == "done" ? "updater: done (0): the update is installed; the new "
                                          "root file system is installed at the next boot"
                                        : "updater: done (0): success") +
               repaired;
    }
    std::string line =
        "updater: failed (" + std::to_string(seen) + "): " + ExitStatusMeaning(seen) + ".";
    if (gSummary.step.empty()) {
        return line + repaired;
    }
    if (gSummary.step == "repair") {
        return line + " Failed step: " + StepText() + ". Kept: the journal and the backup.";
    }
    if (gSummary.stopSignal != 0) {
        line += std::string(" Stopped by ") + StopSignalName(gSummary.stopSignal) + ".";
    }
    line += " Failed step: " + StepText() + ".";
    if (gSummary.step == "checks") {
        return line + " Nothing was changed." + repaired;
    }
    line += " Put back: " + PutBackText() + ".";
    if (gSummary.repairPending) {
        line +=
            " The journal keeps the update in flight: the next start, or updater --recover, "
            "repairs it.";
    }
    return line + repaired;
}

void PrintClosingLine(int status) {
    const int savedErrno = errno;  // isatty sets it when the answer is no
    const bool terminal = isatty(STDERR_FILENO) == 1;
    errno = savedErrno;
    if (!terminal) {
        return;
    }
    fflush(stderr);
    vela::WriteErrorLine(ClosingLine(status));
}

void ResetRunSummary() {
    gSummary = Summary();
}

}  // namespace updater
