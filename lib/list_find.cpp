// VLIBCSzListFind: index of an item equal to a string (strcmp); binary search on a strcmp-sorted
// list, a scan that skips placeholders otherwise.
#include <cstring>

#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_find";
}  // namespace

extern "C" int VLIBCSzListFind(const VLIBSzList *list, const char *s) {
    if (list == nullptr || s == nullptr || list->kind == VLIB_SZLIST_CASE_SORTED) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (list->kind == VLIB_SZLIST_SORTED) {
        const int found = VLIBCSzListSearch(list, 0, list->count - 1, s, 0);
        return found < 0 ? -1 : found;
    }
    for (int i = 0; i < list->count; ++i) {
        const char *item = list->items[i];
        if (!vela::szlist::IsPlaceholder(list, item) && strcmp(item, s) == 0) {
            return i;
        }
    }
    return -1;
}
