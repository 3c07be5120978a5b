// The run context: one for each run of the updater, built by the driver once the command line is
// parsed and passed by reference to every step. It holds the frozen settings, the update
// directory (its absolute path and an open descriptor), the version records read once, the
// boot-file table, the run's outcome, its status channels (summary and check notes), its journal
// and the signature's verdict. Above the wings (checks/, boot/, hooks/), which take from it only
// the parts they need; below the driver's steps.
#pragma once

#include <string>
#include <utility>

#include "updater/boot/boot_patch.h"
#include "updater/common/updater_settings.h"
#include "updater/run/run_journal.h"
#include "updater/run/run_state.h"
#include "updater/signature/update_signature.h"
#include "updater/status/status_channels.h"
#include "updater/versions/version_records.h"
#include "vlib_scoped.h"

namespace updater {

// What the run did to the boot media, for the journal's close after a failure.
struct MediaChanges {
    bool written = false;   // the install of the boot files began
    bool restored = false;  // the last restore put every replaced file back
    bool biosLeft = false;  // a rollback found the staged BIOS image still there
};

// The signature's verdict on the update directory, once it was checked with trusted keys.
struct SignatureCheck {
    bool checked = false;  // trusted keys were installed and the directory was checked
    signature::Verdict verdict;
};

struct Run {
    explicit Run(const Settings &frozen) : settings(frozen), channels(frozen.dryRun) {}
    // With the channels the driver reported through while it parsed the command line.
    Run(const Settings &frozen, StatusChannels &&parsing)
        : settings(frozen), channels(std::move(parsing)) {}
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // "<update directory>/<name>": the one way a name of the update directory becomes a path.
    std::string InUpdateDir(const char *name) const { return updateDir + "/" + name; }

    const Settings settings;  // as parsed; never written afterwards

    std::string updateDir;       // absolute, once entered (empty before)
    vela::UniqueFd updateDirFd;  // the directory entered, open for the run's whole length
    int updateDirError = 0;      // errno of a failed open of it
    VersionRecords versions;     // the running system's and the update's, each read once
    PatchVersionInfo patch{};    // the update's record as the checks took it (zero without them)
    BootFileTable bootFiles = kBootFileSet;  // the working copy, kept for the rollback
    MediaChanges mediaChanges;

    // The outcome: the driver records each step's result here.
    int status = 0;
    char failureStage = kStageSetUp;
    int flashUpdateState = 1;  // 0 once the boot media update has run: a failure rolls back

    StatusChannels channels;
    RunJournal journal;
    SignatureCheck signature;
};

}  // namespace updater
