// Fuzzes the journal reader with random journal texts: nothing may crash, a refused text names
// its problem, and an accepted one reads back the same when written again (the writer's text is
// the only one the reader takes). Input: the content of /var/lib/vela-updater/journal; each input
// is also read sealed with its valid digest line, so that the checks behind the digest are reached.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/run/run_journal.h"

namespace {

void Check(std::string_view text) {
    updater::JournalRecord record;
    std::string problem;
    if (!updater::ParseJournal(text, &record, &problem)) {
        if (problem.empty()) {
            abort();
        }
        return;
    }
    updater::JournalRecord again;
    std::string againProblem;
    const std::string written = updater::FormatJournal(record);
    if (!updater::ParseJournal(written, &again, &againProblem) ||
        updater::FormatJournal(again) != written) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    Check(text);
    Check(updater::SealJournal(text));
    return 0;
}
