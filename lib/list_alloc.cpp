// VLIBCSzListAlloc: a new empty unsorted list in one block of at least 512 bytes.
#include <cstdlib>

#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {
constexpr char kUnit[] = "lib/list_alloc";
}  // namespace

extern "C" VLIBSzList *VLIBCSzListAlloc(int size) {
    using namespace vela::szlist;
    // Requests below kMinCapacity are raised to it, and capacity counts the whole block including
    // the header, which is why free subtracts kHeaderSize.
    const int capacity = size < kMinCapacity ? kMinCapacity : size;
    auto *list = static_cast<VLIBSzList *>(malloc(static_cast<size_t>(capacity)));
    if (list == nullptr) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    list->capacity = capacity;
    list->count = 0;
    list->free = capacity - kHeaderSize;
    list->kind = VLIB_SZLIST_UNSORTED;
    list->low = BlockEnd(list);
    // The byte below low holds an empty string, and the gaps left by Insert and the placeholders
    // copied by Expand all point at it.
    list->empty = list->low - 1;
    *list->empty = '\0';
    return list;
}
