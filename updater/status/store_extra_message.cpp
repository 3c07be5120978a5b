// StoreExtraMessage: the user-facing reason of a refusal, written into the message file; a dry run
// keeps it for its report instead.
#include "updater/common/updater_settings.h"
#include "updater/status/check_report.h"
#include "updater/status/extra_message.h"
#include "updater/status/status_report.h"
#include "vlib_file.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater";

}  // namespace

namespace updater {

bool StoreExtraMessage(const char *text) {
    if (GetSettings().dryRun != 0) {
        NoteUserReason(text != nullptr ? text : "");
        return true;
    }
    return VLIBCFileSetKeyValue(kMessageFile, kExtraMessageKey, text, kMessageLineFormat) == 1;
}

}  // namespace updater
