// Layout helpers shared by the string list operations (not part of the library's interface).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vlib_szlist.h"

namespace vela::szlist {

constexpr int kHeaderSize = static_cast<int>(offsetof(VLIBSzList, items));
constexpr int kSlotSize = static_cast<int>(sizeof(char *));
constexpr int kMinCapacity = 512;

inline char *BlockEnd(VLIBSzList *list) {
    return reinterpret_cast<char *>(list) + list->capacity;
}

inline bool IsPlaceholder(const VLIBSzList *list, const char *item) {
    return item == list->empty;
}

// Whether `p` points into the list's block (a string handed out by the list itself).
inline bool PointsInto(const VLIBSzList *list, const void *p) {
    const auto *begin = reinterpret_cast<const char *>(list);
    const auto *at = static_cast<const char *>(p);
    return at >= begin && at < begin + list->capacity;
}

// String bytes that storing a string of `len` bytes takes. The first string stored ends at the
// block's last byte, which is also the placeholder: an empty string stored there would be taken
// for a placeholder, so it goes one byte lower.
inline int64_t StringCost(VLIBSzList *list, size_t len) {
    const bool wouldAlias = len == 0 && list->low == BlockEnd(list);
    return static_cast<int64_t>(len) + 1 + (wouldAlias ? 1 : 0);
}

// Copies `s` (`len` bytes and the terminator) below `low`, whose room the caller has checked, and
// returns the copy. Does not touch `free`.
inline char *StoreString(VLIBSzList *list, const char *s, size_t len) {
    list->low -= StringCost(list, len);
    memcpy(list->low, s, len);
    list->low[len] = '\0';
    return list->low;
}

// Gap between the end of the item array and `low`.
inline int Gap(VLIBSzList *list) {
    return static_cast<int>(list->low - reinterpret_cast<char *>(&list->items[list->count]));
}

}  // namespace vela::szlist
