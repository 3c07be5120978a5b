// VLIBCSzHashAlloc: a new empty hash with the default 31 slots and at least 512 bytes of data.
#include "vlib_szhash.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/hash_alloc";
}  // namespace

extern "C" VLIBSzHash *VLIBCSzHashAlloc(int size) {
    return VLIBCSzHashAllocSlots(VLIB_SZHASH_DEFAULT_SLOTS, size < 512 ? 512 : size);
}
