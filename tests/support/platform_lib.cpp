// Small helpers for tests of the platform library: lists, the error word and leftover files.
#include "support/platform_lib.h"

#include <filesystem>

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

std::vector<std::string> OtherEntries(const std::string &dir, const std::string &keep) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name != keep) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace testing_support
