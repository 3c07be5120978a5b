// VLIBCSzListExpand: moves a list into a block of twice the size, re-packing its live strings;
// on failure the old list stays as it was.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_expand";
}  // namespace

extern "C" VLIBSzList *VLIBCSzListExpand(VLIBSzList *list) {
    using namespace vela::szlist;
    if (list == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    if (list->capacity > INT_MAX / 2) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    VLIBSzList *bigger = VLIBCSzListAlloc(list->capacity * 2);
    if (bigger == nullptr) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    bigger->count = list->count;
    bigger->kind = list->kind;
    for (int i = 0; i < list->count; ++i) {
        const char *item = list->items[i];
        bigger->items[i] =
            IsPlaceholder(list, item) ? bigger->empty : StoreString(bigger, item, strlen(item));
    }
    bigger->free = Gap(bigger);
    free(list);
    return bigger;
}
