// Hash function and probes shared by the string hash operations (not part of the library's
// interface).
#pragma once

#include <cstdint>
#include <cstring>

#include "vlib_szhash.h"

namespace vela::szhash {

// Home slot of `key`: the key's bytes as little-endian 32-bit words (the last one padded with
// zero bytes) added with wrap-around, modulo the slot count. -1 for a null key or no slots.
inline int HomeSlot(const char *key, int slotCount) {
    if (key == nullptr || slotCount <= 0) {
        return -1;
    }
    uint32_t sum = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(key);
    for (;;) {
        uint32_t word = 0;
        int n = 0;
        for (; n < 4 && bytes[n] != 0; ++n) {
            word |= static_cast<uint32_t>(bytes[n]) << (8 * n);
        }
        sum += word;
        if (n < 4) {
            break;
        }
        bytes += 4;
    }
    return static_cast<int>(sum % static_cast<uint32_t>(slotCount));
}

inline bool IsLive(const VLIBSzHashSlot &slot) {
    return slot.key != nullptr;
}
inline bool IsEmpty(const VLIBSzHashSlot &slot) {
    return slot.key == nullptr && slot.value == nullptr;
}

// Slot holding `key`, or -1. Removed slots are passed over; an empty one ends the search.
inline int LookupProbe(const VLIBSzHash *hash, const char *key) {
    const int home = HomeSlot(key, hash->slotCount);
    if (home < 0) {
        return -1;
    }
    int at = home;
    do {
        const VLIBSzHashSlot &slot = hash->slots[at];
        if (IsLive(slot) && strcmp(slot.key, key) == 0) {
            return at;
        }
        if (IsEmpty(slot)) {
            return -1;
        }
        at = at + 1 == hash->slotCount ? 0 : at + 1;
    } while (at != home);
    return -1;
}

// Slot where `key` is or would go: its live slot, else an empty home slot, else the first slot
// without a key met after the home slot; -1 when there is none (the table is full).
inline int InsertProbe(const VLIBSzHash *hash, const char *key) {
    const int home = HomeSlot(key, hash->slotCount);
    if (home < 0) {
        return -1;
    }
    const VLIBSzHashSlot &first = hash->slots[home];
    if ((IsLive(first) && strcmp(first.key, key) == 0) || IsEmpty(first)) {
        return home;
    }
    int remembered = -1;
    for (int at = home + 1 == hash->slotCount ? 0 : home + 1; at != home;
         at = at + 1 == hash->slotCount ? 0 : at + 1) {
        const VLIBSzHashSlot &slot = hash->slots[at];
        if (IsLive(slot)) {
            if (strcmp(slot.key, key) == 0) {
                return at;
            }
            continue;
        }
        if (remembered < 0) {
            remembered = at;
        }
        if (IsEmpty(slot)) {
            return remembered;
        }
    }
    return remembered;
}

}  // namespace vela::szhash
