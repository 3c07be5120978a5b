// What an update's state means in words, shared by the updater and the status reader: the meaning
// of each exit status (the table of the EXIT STATUS section of updater(8), kept here once), the
// steps of an update as the step file names them, and the stage letters of the progress file.
// Header only, with no dependencies, so that any program can show an update's state.
#pragma once

#include <string_view>

#include "updater/common/fixed_paths.h"

namespace updater {

struct ExitStatusText {
    int status;           // as the process sees it: 0 to 255 (-1 is 255)
    const char *meaning;  // one sentence without a final full stop
};

// The exit statuses of the updater and what each means.
inline constexpr ExitStatusText kExitStatusTexts[] = {
    {0, "success"},
    {255,
     "rejected command line, -d outside network-install mode, a path argument longer than 31 "
     "characters, or a recover patch that does not verify"},
    {1, "the working directory cannot be opened"},
    {2, "the working directory of the start cannot be restored at the end"},
    {3, "the update directory (or the -b or -f directory) cannot be entered"},
    {4, "another update, or a -b or -f run, holds the run lock (or it cannot be taken)"},
    {5, "the installed system's root partition cannot be mounted at /tmpRoot"},
    {6, "the system's VERSION is unreadable or invalid"},
    {7, "the update's VERSION is missing, empty, unreadable or invalid"},
    {8, "the system's model identifier is missing"},
    {9, "the update's model identifier is missing"},
    {10, "the update's build number is not newer than the system's"},
    {12, "the update is for another model"},
    {13, "a major version below 2 on either side"},
    {15,
     "the boot images cannot be backed up, or the update recorded in its journal, before they are "
     "replaced"},
    {16,
     "the boot images cannot be installed, or the system partition or data volume is too small "
     "for the update"},
    {19, "the bootloader script, the maintenance tool or the update's boot-file set is unusable"},
    {20, "an intermediate release must be installed first"},
    {21,
     "the boot partition cannot be opened or verified, or the factory partition or the BIOS "
     "update failed"},
    {26, "the new root archive and its companions cannot be placed on the target volume"},
    {30,
     "the update is not signed by a trusted key, or its directory holds a file that its signed "
     "SHA256SUMS does not vouch for"},
    {40, "stopped by SIGTERM, SIGINT or SIGHUP; what the update had changed was rolled back"},
    {41,
     "an interrupted update could not be repaired; its journal and backup are kept for the next "
     "try"},
    {61, "the boot-image backup for system migration failed on a dual-head system"},
    {62, "-p: the volume-wide check refused the update, found something to report, or failed"},
};

// The meaning of exit status `status` (negative statuses are taken as the process sees them);
// "an unknown status" for one outside the table.
constexpr const char *ExitStatusMeaning(int status) {
    const int seen = status & 0xFF;
    for (const ExitStatusText &text : kExitStatusTexts) {
        if (text.status == seen) {
            return text.meaning;
        }
    }
    return "an unknown status";
}

// The step file (kStepFile): while an update runs, the step it is in and, for a step that is
// retried, the attempt, as one line "<step> <attempt> <attempts>\n" (both 0 for a step without
// retries). It is replaced atomically at each step; the progress file, the message file and the
// update log do not carry this.
// The step a rejected command line leaves in the step file: the run ended there, before any step
// of an update.
inline constexpr char kCommandLineStep[] = "command-line";

struct UpdateStepText {
    const char *key;    // the word in the step file
    const char *words;  // what the step does, for people
};

inline constexpr UpdateStepText kUpdateSteps[] = {
    {kCommandLineStep, "reading the command line"},
    {"checks", "checking the update"},
    {"maintenance", "running the update's maintenance tool"},
    {"boot-prepare", "preparing the boot partition"},
    {"boot-backup", "backing up the boot files"},
    {"boot-install", "installing the boot files"},
    {"boot-verify", "verifying the boot files"},
    {"factory", "updating the factory partition"},
    {"bios", "updating the BIOS"},
    {"migration-backup", "backing up the boot images for system migration"},
    {"payload", "placing the new root archive"},
    {"finish", "finishing the update"},
    {"rollback", "rolling back"},
    {"repair", "repairing an interrupted update"},
    {"done", "done"},
};

// The words of step `key`; null for an unknown key.
constexpr const char *UpdateStepWords(std::string_view key) {
    for (const UpdateStepText &step : kUpdateSteps) {
        if (key == step.key) {
            return step.words;
        }
    }
    return nullptr;
}

// The stage letters of the progress file in words; null for an unknown letter.
constexpr const char *StageWords(char stage) {
    switch (stage) {
        case 'A':
            return "set-up and checks";
        case 'P':
            return "boot media";
        case 'C':
            return "post-update";
        case 'R':
        case 'S':
            return "completed";
        default:
            return nullptr;
    }
}

}  // namespace updater
