// VLIBCSzListFree: releases a list's one block; null is fine.
#include <cstdlib>

#include "vlib_szlist.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/list_free";
}  // namespace

extern "C" void VLIBCSzListFree(VLIBSzList *list) {
    free(list);
}
