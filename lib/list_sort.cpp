// VLIBCSzListSort: gives a list its order kind, compacting and sorting an unsorted list first
// (strcmp order, or the case-insensitive Unicode order).
#include <algorithm>
#include <cstring>
#include <vector>

#include "vlib_error.h"
#include "vlib_string.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "lib/list_sort";

// Sorts the items in the order of VLIBCUnicodeUtf8StrCaseCmp. Each item's upper-cased form is
// made once; items that have none (invalid UTF-8) go after all the others, in strcmp order, so
// the order stays a consistent one whatever the list holds.
void SortCaseInsensitive(VLIBSzList *list) {
    UCollator *collator = VLIBCUnicodeOpenCollator();
    struct Entry {
        char *item;
        vela::UniqueMalloc<UChar> upper;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(list->count));
    for (int i = 0; i < list->count; ++i) {
        char *item = list->items[i];
        entries.push_back({item, collator ? vela::UnicodeUpperUtf16(item) : nullptr});
    }
    std::stable_sort(entries.begin(), entries.end(), [collator](const Entry &a, const Entry &b) {
        if (a.upper && b.upper) {
            return ucol_strcoll(collator, a.upper.get(), -1, b.upper.get(), -1) == UCOL_LESS;
        }
        if (a.upper || b.upper) {
            return a.upper != nullptr;
        }
        return strcmp(a.item, b.item) < 0;
    });
    for (int i = 0; i < list->count; ++i) {
        list->items[i] = entries[static_cast<size_t>(i)].item;
    }
}

}  // namespace

extern "C" void VLIBCSzListSort(VLIBSzList *list, int kind) {
    if (list == nullptr) {
        VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
        return;
    }
    if (list->kind == VLIB_SZLIST_UNSORTED) {
        if ((kind & VLIB_SZLIST_SORTED) != 0) {
            VLIBCSzListCompact(list);
            std::sort(list->items, list->items + list->count,
                      [](const char *a, const char *b) { return strcmp(a, b) < 0; });
        } else if ((kind & VLIB_SZLIST_CASE_SORTED) != 0) {
            VLIBCSzListCompact(list);
            // Without memory for the sort keys the list keeps its order and its kind.
            if (!VLIB_GUARD_ALLOC(false, [list] {
                    SortCaseInsensitive(list);
                    return true;
                })) {
                return;
            }
        }
    }
    list->kind = kind;
}
