// VLIBCSzListShift: removes and returns the first item.
#include "vlib_error.h"
#include "vlib_szlist.h"

namespace {
constexpr char kUnit[] = "lib/list_shift";
}  // namespace

extern "C" const char *VLIBCSzListShift(VLIBSzList *list) {
    if (list == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    return VLIBCSzListRemove(list, 0);
}
