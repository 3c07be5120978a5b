// VLIBCSzListUnshift: inserts a copy of a string at the front (sorted lists: in order).
#include "vlib_szlist.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/list_unshift";
}  // namespace

extern "C" int VLIBCSzListUnshift(VLIBSzList **plist, const char *s) {
    return VLIBCSzListInsert(plist, 0, s);
}
