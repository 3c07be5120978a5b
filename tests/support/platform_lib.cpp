// Small helpers for tests of the platform library's plain structures and error word.
#include "support/platform_lib.h"

#include "vlib_error.h"

namespace testing_support {

void ResetErrorWord() {
    VLIBCErrSet(kNotSet, nullptr, 0);
}

void ClearErrorWord() {
    VLIBCErrSet(0, nullptr, 0);
}

std::vector<std::string> Items(const VLIBSzList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(list->items[i]);
    }
    return items;
}

}  // namespace testing_support
