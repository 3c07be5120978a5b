// VLIBCUnicodeOpenCollator: the process-wide root-locale ICU collator, opened on first use and
// kept until the process ends.
#include <unicode/ucol.h>

#include <atomic>

#include "vlib_error.h"
#include "vlib_string.h"

namespace {

constexpr char kUnit[] = "lib/unicode_open_collator";

std::atomic<UCollator *> gCollator{nullptr};

}  // namespace

extern "C" UCollator *VLIBCUnicodeOpenCollator(void) {
    UCollator *collator = gCollator.load(std::memory_order_acquire);
    if (collator != nullptr) {
        return collator;
    }
    UErrorCode status = U_ZERO_ERROR;
    collator = ucol_open("", &status);
    if (U_FAILURE(status) || collator == nullptr) {
        return VLIB_FAIL(VLIB_ERR_OPEN, nullptr);
    }
    // Two threads may open one at the same moment: the first one stored is kept for good.
    UCollator *expected = nullptr;
    if (!gCollator.compare_exchange_strong(expected, collator, std::memory_order_acq_rel)) {
        ucol_close(collator);
        return expected;
    }
    return collator;
}
