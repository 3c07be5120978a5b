// VLIBCSzHashEnumKey: counts a hash's live keys and optionally appends them to a list in slot
// order.
#include "vlib_szhash.h"
#include "vlib_szhash_internal.h"

namespace {
[[maybe_unused]] constexpr char kUnit[] = "lib/hash_enum_key";
}  // namespace

extern "C" int VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **plist) {
    if (hash == nullptr) {
        return -1;
    }
    if (hash->count == 0) {
        return 0;
    }
    int live = 0;
    for (int i = 0; i < hash->slotCount; ++i) {
        const VLIBSzHashSlot &slot = hash->slots[i];
        if (!vela::szhash::IsLive(slot)) {
            continue;
        }
        ++live;
        if (plist != nullptr && VLIBCSzListPush(plist, slot.key) < 0) {
            return -1;
        }
    }
    return live;
}
