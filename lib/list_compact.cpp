// VLIBCSzListCompact: drops the placeholder items of a list, keeping the others in order.
#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_compact";
}  // namespace

extern "C" void VLIBCSzListCompact(VLIBSzList *list) {
    using namespace vela::szlist;
    if (list == nullptr) {
        VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
        return;
    }
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        if (!IsPlaceholder(list, list->items[i])) {
            list->items[kept++] = list->items[i];
        }
    }
    list->free += (list->count - kept) * kSlotSize;
    list->count = kept;
}
