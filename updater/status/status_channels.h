// The status channels of one run: the progress file, the update log, the message file's reason,
// the step and closing line (RunSummary) and the dry run's check notes (CheckNotes). A dry run
// (--check) writes none of the files: its reason and check outcomes are kept for its report.
#pragma once

#include "updater/status/check_report.h"
#include "updater/status/run_summary.h"

namespace updater {

class StatusChannels {
  public:
    // The channels of an update (`dryRun` 0) or of its dry run.
    explicit StatusChannels(int dryRun = 0)
        : summary(dryRun == 0), notes(dryRun != 0), dryRun_(dryRun != 0) {}

    bool dryRun() const { return dryRun_; }

    // WriteUpdateProgress, WriteFinalUpdateProgress and WriteUpdateLog; nothing (0) in a dry run.
    int Progress(char stage, int value) const;
    int FinalProgress(char stage, int value) const;
    void Log(const char *text) const;

    // Stores `text` under `extramsg` in the message file; a dry run keeps it for its report
    // instead. False when the write failed (the error word tells why); callers log that and keep
    // their result.
    bool StoreExtraMessage(const char *text);

    RunSummary summary;
    CheckNotes notes;

  private:
    bool dryRun_ = false;
};

}  // namespace updater
