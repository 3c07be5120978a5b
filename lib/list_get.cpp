// VLIBCSzListGet: one item of a list, or null with 0x0D00 for a bad list or index.
#include "vlib_error.h"
#include "vlib_szlist.h"

namespace {
constexpr char kUnit[] = "lib/list_get";
}  // namespace

extern "C" const char *VLIBCSzListGet(const VLIBSzList *list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    return list->items[index];
}
