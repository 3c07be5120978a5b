// The status channels of one run: the files written outside a dry run only; the user-facing
// reason of a refusal written into the message file, or kept for a dry run's report.
#include "updater/status/status_channels.h"

#include "updater/status/extra_message.h"
#include "updater/status/status_report.h"
#include "vlib_file.h"

namespace updater {

int StatusChannels::Progress(char stage, int value) const {
    return dryRun_ ? 0 : WriteUpdateProgress(stage, value);
}

int StatusChannels::FinalProgress(char stage, int value) const {
    return dryRun_ ? 0 : WriteFinalUpdateProgress(stage, value);
}

void StatusChannels::Log(const char *text) const {
    if (!dryRun_) {
        WriteUpdateLog(text);
    }
}

bool StatusChannels::StoreExtraMessage(const char *text) {
    if (dryRun_) {
        notes.NoteUserReason(text != nullptr ? text : "");
        return true;
    }
    return VLIBCFileSetKeyValue(kMessageFile, kExtraMessageKey, text, kMessageLineFormat) == 1;
}

}  // namespace updater
