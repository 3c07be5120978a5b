// VLIBCSzListClear: empties a list and reclaims all of its string space; the kind is kept.
#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_clear";
}  // namespace

extern "C" void VLIBCSzListClear(VLIBSzList *list) {
    using namespace vela::szlist;
    if (list == nullptr) {
        VLIB_FAIL(VLIB_ERR_BAD_PARAM, 0);
        return;
    }
    list->count = 0;
    list->free = list->capacity - kHeaderSize;
    list->low = BlockEnd(list);
}
