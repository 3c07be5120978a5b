// VLIBCConfSupportRaid: whether the model supports RAID ("supportraid" of the factory defaults),
// read once and remembered for the life of the process.
#include "vlib_file.h"

namespace {

// Answers yes or no and records no failure of its own.
[[maybe_unused]] constexpr char kUnit[] = "lib/conf_support_raid";

}  // namespace

extern "C" int VLIBCConfSupportRaid(void) {
    // Computed by the first caller; concurrent first callers wait for that one answer.
    static const int answer = VLIBCConfKeyIsYes("supportraid");
    return answer;
}
