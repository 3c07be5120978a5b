// String hash: a small open-addressing map from string keys to string values kept in one heap
// block (header, slot array, data area with the key and value bytes).
#pragma once

#include "vlib_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

// A slot is empty (key and value null), live (key set) or removed (key null, value set).
typedef struct VLIBSzHashSlot {
    char *key;
    char *value;
} VLIBSzHashSlot;

typedef struct VLIBSzHash {
    int dataSize;   // size of the data area in bytes
    int dataFree;   // bytes still available in the data area
    int slotCount;  // number of slots
    int count;      // number of live entries
    char *next;     // first available byte of the data area
    VLIBSzHashSlot slots[];
} VLIBSzHash;

// Slot count of VLIBCSzHashAlloc.
enum { VLIB_SZHASH_DEFAULT_SLOTS = 31 };

// VLIBCSzHashAllocSlots with 31 slots and `size` bytes of data (below 512: 512).
VLIBSzHash *VLIBCSzHashAlloc(int size);
// New empty hash; null on allocation failure (0x0200) or a negative argument (0x0D00).
VLIBSzHash *VLIBCSzHashAllocSlots(int slots, int size);
// Frees the hash's block; null is fine.
void VLIBCSzHashFree(VLIBSzHash *hash);
// The value stored for `key` (inside the block); null when absent or on a null argument.
const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key);
// Stores `value` for `key`, replacing an earlier value. The hash may move to a bigger block:
// `*phash` is updated. Returns the slot index used; -1 on a null argument or when no slot or
// memory could be had (0x0200 for the latter; the hash then stays as it was).
int VLIBCSzHashSetValue(VLIBSzHash **phash, const char *key, const char *value);
// Removes `key` and returns its value pointer (still inside the block); null when absent or on a
// null argument.
const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key);
// Number of live keys; when `plist` is given, the keys are also appended to `*plist` in slot
// order. -1 for a null hash or when appending fails.
int VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **plist);

#ifdef __cplusplus
}

#include "vlib_scoped.h"

namespace vela {

// Owns a VLIBSzHash; freed with VLIBCSzHashFree. Operations that may move it take
// `UniqueSzHash::Receiver(owner).get()` in place of the address of a raw pointer.
struct SzHashTraits {
    static VLIBSzHash *InvalidValue() { return nullptr; }
    static void Free(VLIBSzHash *value) { VLIBCSzHashFree(value); }
};
using UniqueSzHash = Scoped<SzHashTraits>;

}  // namespace vela
#endif
