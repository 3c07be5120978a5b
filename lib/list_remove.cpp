// VLIBCSzListRemove: takes one item out of a list, giving back its pointer slot; the string's
// bytes stay in the block.
#include <cstring>

#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_remove";
}  // namespace

extern "C" const char *VLIBCSzListRemove(VLIBSzList *list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    const char *taken = list->items[index];
    memmove(&list->items[index], &list->items[index + 1],
            static_cast<size_t>(list->count - index - 1) * sizeof(char *));
    --list->count;
    list->free += vela::szlist::kSlotSize;
    return taken;
}
