// VLIBCSzListInsert: stores a copy of a string at an index (or its sorted position), growing the
// list's block by doubling; the caller's pointer always refers to a valid block.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_insert";
}  // namespace

extern "C" int VLIBCSzListInsert(VLIBSzList **plist, int index, const char *s) {
    using namespace vela::szlist;
    if (plist == nullptr || *plist == nullptr || s == nullptr || index < 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    VLIBSzList *list = *plist;
    // A string handed out by this list would go with the old block when the list moves.
    std::string copy;
    if (PointsInto(list, s)) {
        if (!VLIB_GUARD_ALLOC(false, [&] {
                copy = s;
                return true;
            })) {
            return -1;
        }
        s = copy.c_str();
    }
    if (list->kind == VLIB_SZLIST_SORTED || list->kind == VLIB_SZLIST_CASE_SORTED) {
        const int found =
            VLIBCSzListSearch(list, 0, list->count - 1, s, list->kind == VLIB_SZLIST_CASE_SORTED);
        index = found >= 0 ? found : ~found;
    }
    const size_t len = strlen(s);
    const int64_t slots = index < list->count ? 1 : int64_t{index} - list->count + 1;
    int64_t need = 0;
    for (;;) {
        need = StringCost(list, len) + slots * kSlotSize;
        const int64_t used = int64_t{list->capacity} - list->free;
        if (need > INT_MAX - used) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        if (list->free >= need) {
            break;
        }
        VLIBSzList *bigger = VLIBCSzListExpand(list);
        if (bigger == nullptr) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        *plist = list = bigger;
    }
    char *stored = StoreString(list, s, len);
    if (index < list->count) {
        memmove(&list->items[index + 1], &list->items[index],
                static_cast<size_t>(list->count - index) * sizeof(char *));
        ++list->count;
    } else {
        for (int i = list->count; i < index; ++i) {
            list->items[i] = list->empty;
        }
        list->count = index + 1;
    }
    list->items[index] = stored;
    list->free -= static_cast<int>(need);
    return index;
}
