// VLIBCSzListOr: the union of two lists, either as a new list or built into the first list in
// place; a new result is freed on failure, an in-place result stays a valid list of its kind.
#include <climits>
#include <cstdint>
#include <cstring>

#include "vlib_error.h"
#include "vlib_string.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

namespace {

constexpr char kUnit[] = "lib/list_or";

using vela::szlist::IsPlaceholder;

// Appends every live item of `from` to `*pto`; false when an append fails.
bool AppendAll(VLIBSzList **pto, const VLIBSzList *from) {
    for (int i = 0; i < from->count; ++i) {
        if (!IsPlaceholder(from, from->items[i]) && VLIBCSzListPush(pto, from->items[i]) < 0) {
            return false;
        }
    }
    return true;
}

// Whether `s` is an item of `list` by the comparison of `kind` (0x10: ignoring case).
bool Contains(const VLIBSzList *list, const char *s, int kind) {
    return (kind == VLIB_SZLIST_CASE_SORTED ? VLIBCSzListCaseFind(list, s)
                                            : VLIBCSzListFind(list, s)) >= 0;
}

// Both unsorted: A's items, then B's items not already present.
bool OrUnsorted(VLIBSzList **pr, const VLIBSzList *a, const VLIBSzList *b, bool newMode) {
    if (newMode && !AppendAll(pr, a)) {
        return false;
    }
    const int fromA = (*pr)->count;
    for (int j = 0; j < b->count; ++j) {
        const char *item = b->items[j];
        if (IsPlaceholder(b, item)) {
            continue;
        }
        bool present = false;
        if (newMode) {
            for (int i = 0; i < fromA && !present; ++i) {
                present =
                    !IsPlaceholder(*pr, (*pr)->items[i]) && strcmp((*pr)->items[i], item) == 0;
            }
        } else {
            present = VLIBCSzListFind(*pr, item) >= 0;
        }
        if (!present && VLIBCSzListPush(pr, item) < 0) {
            return false;
        }
    }
    return true;
}

// A unsorted, B sorted: B's items, with A's items not in B after them (new mode), or A's items
// not in B followed by B (in place, flags 0).
bool OrIntoSorted(VLIBSzList **pr, const VLIBSzList *a, const VLIBSzList *b, bool newMode,
                  int flags) {
    const int countA = newMode ? a->count : (*pr)->count;
    if (!AppendAll(pr, b)) {
        return false;
    }
    int i = 0;
    for (int n = 0; n < countA; ++n) {
        // In place the list is A itself and may have moved with the appends above.
        const VLIBSzList *source = newMode ? a : *pr;
        const char *item = source->items[i];
        if (IsPlaceholder(source, item)) {
            ++i;
            continue;
        }
        if (Contains(b, item, b->kind)) {
            if (!newMode && flags == 0) {
                VLIBCSzListRemove(*pr, i);
                continue;
            }
        } else if (newMode && VLIBCSzListPush(pr, item) < 0) {
            return false;
        }
        ++i;
    }
    return true;
}

// A sorted, B unsorted: A's items and B's items not found among them (by A's comparison).
bool OrFromUnsorted(VLIBSzList **pr, const VLIBSzList *a, const VLIBSzList *b, bool newMode,
                    int kindA) {
    if (newMode && !AppendAll(pr, a)) {
        return false;
    }
    for (int j = 0; j < b->count; ++j) {
        const char *item = b->items[j];
        if (!IsPlaceholder(b, item) && !Contains(*pr, item, kindA) &&
            VLIBCSzListPush(pr, item) < 0) {
            return false;
        }
    }
    return true;
}

// Three-way comparison by a sorted kind; -2 when the case-insensitive comparison fails.
int CompareByKind(const char *x, const char *y, int kind) {
    if (kind == VLIB_SZLIST_CASE_SORTED) {
        return VLIBCUnicodeUtf8StrCaseCmp(x, y);
    }
    const int order = strcmp(x, y);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Both sorted the same way: a merge that keeps A's items and adds B's items not equal to one.
bool OrMerge(VLIBSzList **pr, const VLIBSzList *a, const VLIBSzList *b, bool newMode, int kind) {
    const int countA = newMode ? a->count : (*pr)->count;
    int i = 0;
    int j = 0;
    while (i < countA && j < b->count) {
        const VLIBSzList *source = newMode ? a : *pr;
        const char *x = source->items[i];
        const char *y = b->items[j];
        const int order = CompareByKind(x, y, kind);
        if (order == -2) {
            return false;
        }
        if (order <= 0) {
            if (newMode && VLIBCSzListPush(pr, x) < 0) {
                return false;
            }
            ++i;
            j += order == 0 ? 1 : 0;
        } else {
            if (VLIBCSzListPush(pr, y) < 0) {
                return false;
            }
            ++j;
        }
    }
    for (; newMode && i < countA; ++i) {
        if (VLIBCSzListPush(pr, a->items[i]) < 0) {
            return false;
        }
    }
    for (; j < b->count; ++j) {
        if (VLIBCSzListPush(pr, b->items[j]) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" VLIBSzList *VLIBCSzListOr(VLIBSzList **plistA, const VLIBSzList *listB, int flags) {
    if (plistA == nullptr || *plistA == nullptr || listB == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    const VLIBSzList *a = *plistA;
    const int kindA = a->kind;
    const int kindB = listB->kind;
    if (kindA != 0 && kindB != 0 && kindA != kindB) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    const bool newMode = flags == VLIB_SZLIST_OR_NEW;

    VLIBSzList *fresh = nullptr;
    VLIBSzList **pr = plistA;
    if (newMode) {
        const int64_t size =
            (int64_t{a->capacity} - a->free) + (int64_t{listB->capacity} - listB->free);
        if (size > INT_MAX) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
        }
        fresh = VLIBCSzListAlloc(static_cast<int>(size));
        if (fresh == nullptr) {
            return nullptr;
        }
        pr = &fresh;
    } else {
        VLIBCSzListCompact(*plistA);
        if (listB == *plistA) {
            return *plistA;  // A already holds everything of itself
        }
        if (kindA != 0) {
            (*plistA)->kind = VLIB_SZLIST_UNSORTED;  // appends go to the end; sorted again below
        }
    }

    bool ok;
    if (kindA == 0 && kindB == 0) {
        ok = OrUnsorted(pr, a, listB, newMode);
    } else if (kindA == 0) {
        ok = OrIntoSorted(pr, a, listB, newMode, flags);
    } else if (kindB == 0) {
        ok = OrFromUnsorted(pr, a, listB, newMode, kindA);
    } else {
        ok = OrMerge(pr, a, listB, newMode, kindA);
    }

    if (newMode) {
        if (ok && kindA != 0 && kindB != 0) {
            VLIBCSzListSort(fresh, kindA);
        }
        if (!ok) {
            VLIBCSzListFree(fresh);
            return nullptr;
        }
        return fresh;
    }
    if (kindA != 0) {
        VLIBCSzListSort(*plistA, kindA);
    }
    return ok ? *plistA : nullptr;
}
