// VLIBCSzHashRemoveKey: removes a key, leaving a tombstone so that probe chains through its slot
// stay intact; returns the removed value (still inside the block).
#include "vlib_szhash.h"
#include "vlib_szhash_internal.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/hash_remove_key";
}  // namespace

extern "C" const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key) {
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    const int slot = vela::szhash::LookupProbe(hash, key);
    if (slot < 0) {
        return nullptr;
    }
    hash->slots[slot].key = nullptr;
    --hash->count;
    return hash->slots[slot].value;
}
