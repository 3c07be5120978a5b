// StoreExtraMessage: the user-facing reason of a refusal, written into the message file.
#include "updater/checks/check_codes.h"
#include "updater/status_report.h"
#include "vlib_file.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater";

}  // namespace

namespace updater {

bool StoreExtraMessage(const char *text) {
    return VLIBCFileSetKeyValue(kMessageFile, kExtraMessageKey, text, kMessageLineFormat) == 1;
}

}  // namespace updater
