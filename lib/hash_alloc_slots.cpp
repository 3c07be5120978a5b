// VLIBCSzHashAllocSlots: a new empty hash of a given slot count and data size in one zeroed block.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "vlib_error.h"
#include "vlib_szhash.h"

namespace {
constexpr char kUnit[] = "lib/hash_alloc_slots";
}  // namespace

extern "C" VLIBSzHash *VLIBCSzHashAllocSlots(int slots, int size) {
    if (slots < 0 || size < 0) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    // The header, slot array and data area share one block, and the sum is done in 64 bits so that
    // a large slot count or size cannot wrap before the INT_MAX check.
    const uint64_t bytes = sizeof(VLIBSzHash) +
                           uint64_t{sizeof(VLIBSzHashSlot)} * static_cast<uint64_t>(slots) +
                           static_cast<uint64_t>(size);
    if (bytes > INT_MAX) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    auto *hash = static_cast<VLIBSzHash *>(calloc(1, static_cast<size_t>(bytes)));
    if (hash == nullptr) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    hash->dataSize = size;
    hash->dataFree = size;
    hash->slotCount = slots;
    hash->count = 0;
    // calloc left every slot's key and value null, and the data area begins just after the last
    // slot, where Store writes from next.
    hash->next = reinterpret_cast<char *>(hash->slots + slots);
    return hash;
}
