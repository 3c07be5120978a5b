// String list: an ordered, growable array of owned strings kept in one heap block (header, item
// pointers growing up, string bytes growing down from the end), optionally kept sorted.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Order kinds of a list.
enum {
    VLIB_SZLIST_UNSORTED = 0,
    VLIB_SZLIST_SORTED = 0x01,       // kept in strcmp order
    VLIB_SZLIST_CASE_SORTED = 0x10,  // kept in VLIBCUnicodeUtf8StrCaseCmp order
};

// VLIBCSzListOr flags value that asks for a new result list (any other value works in place).
enum { VLIB_SZLIST_OR_NEW = 0x1000 };

// The whole list is this one block of `capacity` bytes. Items point into the string area of the
// block, or to `empty` (the block's last byte, always 0), which marks a placeholder item.
typedef struct VLIBSzList {
    int capacity;  // size of the whole block in bytes (at least 512)
    int count;     // number of items
    int free;      // bytes still available between the item array and `low`
    int kind;      // VLIB_SZLIST_UNSORTED, VLIB_SZLIST_SORTED or VLIB_SZLIST_CASE_SORTED
    char *low;     // start of the lowest string stored (the block's end while none is)
    char *empty;   // the block's last byte: the shared empty string of placeholder items
    char *items[];
} VLIBSzList;

// New empty unsorted list of `size` bytes (below 512: 512). Null on allocation failure (0x0200).
VLIBSzList *VLIBCSzListAlloc(int size);
// Frees the list's block; null is fine.
void VLIBCSzListFree(VLIBSzList *list);
// A new list of twice the capacity with the same items (strings re-packed); the old block is
// freed. Null on allocation failure (0x0200; the old list then stays valid) or a null list
// (0x0D00).
VLIBSzList *VLIBCSzListExpand(VLIBSzList *list);
// Stores a copy of `s` at `index` (sorted lists: at its sorted position, before an equal item);
// an index beyond the end fills the gap with placeholder items. The list may move: `*plist` is
// updated. Returns the index used; -1 on a bad parameter (0x0D00) or when the list cannot grow
// (0x0200; `*plist` then refers to the last block that was allocated successfully).
int VLIBCSzListInsert(VLIBSzList **plist, int index, const char *s);
// VLIBCSzListInsert at the end / at the front.
int VLIBCSzListPush(VLIBSzList **plist, const char *s);
int VLIBCSzListUnshift(VLIBSzList **plist, const char *s);
// Item `index`; null (0x0D00) for a null list or an index outside 0..count-1.
const char *VLIBCSzListGet(const VLIBSzList *list, int index);
// Takes item `index` out of the list and returns it (its bytes stay in the block until it is
// cleared, moved or freed); null (0x0D00) for a null list or an index outside 0..count-1.
const char *VLIBCSzListRemove(VLIBSzList *list, int index);
// VLIBCSzListRemove of the first / last item.
const char *VLIBCSzListShift(VLIBSzList *list);
const char *VLIBCSzListPop(VLIBSzList *list);
// Index of an item equal to `s` (strcmp), placeholders skipped; -1 when absent (error word
// untouched) or on a null argument or a case-sorted list (0x0D00).
int VLIBCSzListFind(const VLIBSzList *list, const char *s);
// Index of an item equal to `s` ignoring case (VLIBCUnicodeUtf8StrCaseCmp); -1 when absent or on
// a null argument or a strcmp-sorted list (0x0D00).
int VLIBCSzListCaseFind(const VLIBSzList *list, const char *s);
// Binary search of items lo..hi for `s` (strcmp, or the case-insensitive comparison when
// `caseFlag` is non-zero): the index of an equal item, or the one's complement of the insertion
// point. A failed case-insensitive comparison ends the search at the current insertion point.
// A null argument or a range outside the list: -1 (0x0D00).
int VLIBCSzListSearch(const VLIBSzList *list, int lo, int hi, const char *s, int caseFlag);
// Removes every item and reclaims all string space; the kind is kept.
void VLIBCSzListClear(VLIBSzList *list);
// Removes the placeholder items, keeping the order of the others.
void VLIBCSzListCompact(VLIBSzList *list);
// Sets the list's kind. An unsorted list is compacted and sorted first (bit 0x01: strcmp order,
// else bit 0x10: case-insensitive order); an already sorted list only takes the new kind.
void VLIBCSzListSort(VLIBSzList *list, int kind);
// Joins the items (placeholders as empty strings) with `sep` into `buf` of `size` bytes, which
// is zero-filled first. Returns the joined length; -1 on a bad parameter (0x0D00) or when the
// text and its terminator do not fit (0xBF00, `buf` keeps the items joined so far).
int VLIBCSzListDump2Str(const VLIBSzList *list, const char *sep, char *buf, int size);
// The union of lists A and B. With flags VLIB_SZLIST_OR_NEW the result is a new list (the
// caller frees it) and A is untouched; with any other flags A itself becomes the result (it is
// compacted and may move: `*plistA` is updated). Null on failure: a null argument or two
// different sorted kinds (0x0D00), no memory (0x0200), a failed case-insensitive comparison.
VLIBSzList *VLIBCSzListOr(VLIBSzList **plistA, const VLIBSzList *listB, int flags);

#ifdef __cplusplus
}

#include "vlib_scoped.h"

namespace vela {

// Owns a VLIBSzList; freed with VLIBCSzListFree. Operations that may move it take
// `UniqueSzList::Receiver(owner).get()` in place of the address of a raw pointer.
struct SzListTraits {
    static VLIBSzList *InvalidValue() { return nullptr; }
    static void Free(VLIBSzList *value) { VLIBCSzListFree(value); }
};
using UniqueSzList = Scoped<SzListTraits>;

}  // namespace vela
#endif
