// VLIBCSzHashSetValue: stores a key's value, rebuilding the hash into a bigger block (more slots
// when fewer than a quarter are free, a data area sized from the average entry) when it has no
// room; on failure the hash stays as it was.
#include <climits>
#include <cstdint>
#include <cstring>

#include "vlib_error.h"
#include "vlib_szhash.h"
#include "vlib_szhash_internal.h"

namespace {

constexpr char kUnit[] = "lib/hash_set_value";

using vela::szhash::InsertProbe;

// Copies `n` bytes from `s` to the data area and returns the copy; the caller checked the room.
char *Store(VLIBSzHash *hash, const char *s, size_t n) {
    char *at = hash->next;
    memcpy(at, s, n);
    hash->next += n;
    hash->dataFree -= static_cast<int>(n);
    return at;
}

// Adds a new entry at `slot`, which the insert probe gave for `key`.
void PutNew(VLIBSzHash *hash, int slot, const char *key, const char *value) {
    hash->slots[slot].key = Store(hash, key, strlen(key) + 1);
    hash->slots[slot].value = Store(hash, value, strlen(value) + 1);
    ++hash->count;
}

// The block to write `n` more data bytes into: `hash` itself when it has the room and enough free
// slots, else a rebuilt copy holding the live entries (the old block is left to the caller, whose
// key and value may still point into it). `mustGrow` asks for more slots whatever the ratio.
// Null when the rebuilt block cannot be had.
VLIBSzHash *MakeRoom(VLIBSzHash *hash, int64_t n, bool mustGrow) {
    const int64_t slots = hash->slotCount;
    const double freeRatio = static_cast<double>(slots - hash->count) / static_cast<double>(slots);
    const bool grow = mustGrow || freeRatio < 0.25;
    if (hash->dataFree > n && !grow) {
        return hash;
    }
    int64_t newSlots = slots;
    if (grow) {
        newSlots = 4 * slots - 5;
        if (newSlots <= slots) {
            newSlots = slots + 1;  // the rule only grows tables of two slots or more
        }
    }
    int64_t newSize = hash->dataSize;
    if (hash->dataFree <= n) {
        const int64_t average = hash->count > 0 ? hash->dataSize / hash->count : n;
        newSize = hash->dataSize + average * (slots - hash->count) + n;
    }
    if (newSlots > INT_MAX || newSize > INT_MAX) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
    }
    VLIBSzHash *rebuilt =
        VLIBCSzHashAllocSlots(static_cast<int>(newSlots), static_cast<int>(newSize));
    if (rebuilt == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < hash->slotCount; ++i) {
        const VLIBSzHashSlot &slot = hash->slots[i];
        if (vela::szhash::IsLive(slot)) {
            PutNew(rebuilt, InsertProbe(rebuilt, slot.key), slot.key, slot.value);
        }
    }
    return rebuilt;
}

}  // namespace

extern "C" int VLIBCSzHashSetValue(VLIBSzHash **phash, const char *key, const char *value) {
    if (phash == nullptr || *phash == nullptr || key == nullptr || value == nullptr) {
        return -1;
    }
    VLIBSzHash *hash = *phash;
    if (hash->slotCount <= 0) {
        return -1;
    }
    int slot = InsertProbe(hash, key);
    const size_t valueBytes = strlen(value) + 1;
    VLIBSzHash *target = nullptr;
    if (slot >= 0 && hash->slots[slot].key != nullptr) {
        char *stored = hash->slots[slot].value;
        if (valueBytes <= strlen(stored) + 1) {
            memmove(stored, value, valueBytes);
            return slot;
        }
        target = MakeRoom(hash, static_cast<int64_t>(valueBytes), false);
        if (target == nullptr) {
            return -1;
        }
        if (target != hash) {
            slot = InsertProbe(target, key);
        }
        target->slots[slot].value = Store(target, value, valueBytes);
    } else {
        // A full table (possible only with very few slots) grows rather than refusing the key.
        const int64_t n = static_cast<int64_t>(strlen(key) + 1 + valueBytes);
        target = MakeRoom(hash, n, slot < 0);
        if (target == nullptr) {
            return -1;
        }
        if (target != hash) {
            slot = InsertProbe(target, key);
            if (slot < 0) {
                VLIBCSzHashFree(target);
                return -1;
            }
        }
        PutNew(target, slot, key, value);
    }
    if (target != hash) {
        *phash = target;
        VLIBCSzHashFree(hash);
    }
    return slot;
}
