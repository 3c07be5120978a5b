// VLIBCSzListPush: appends a copy of a string (sorted lists: inserts it in order).
#include "vlib_error.h"
#include "vlib_szlist.h"

namespace {
constexpr char kUnit[] = "lib/list_push";
}  // namespace

extern "C" int VLIBCSzListPush(VLIBSzList **plist, const char *s) {
    if (plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIBCSzListInsert(plist, (*plist)->count, s);
}
