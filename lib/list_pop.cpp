// VLIBCSzListPop: removes and returns the last item.
#include "vlib_error.h"
#include "vlib_szlist.h"

namespace {
constexpr char kUnit[] = "lib/list_pop";
}  // namespace

extern "C" const char *VLIBCSzListPop(VLIBSzList *list) {
    if (list == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    return VLIBCSzListRemove(list, list->count - 1);
}
