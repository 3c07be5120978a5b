// String list: one-block layout and its counters, growth by doubling, placeholders, sorted kinds,
// joining, and the union in both modes for every pair of kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_szlist.h"
#include "vlib_szlist_internal.h"

using testing_support::ClearErrorWord;
using testing_support::Items;

namespace {

using vela::szlist::kHeaderSize;
using vela::szlist::kSlotSize;

// Owns a list for the test; Free on scope exit.
struct List {
    VLIBSzList *p = nullptr;
    // The kind is set directly, without sorting. That is enough because the new list is empty.
    explicit List(int size = 0, int kind = VLIB_SZLIST_UNSORTED) : p(VLIBCSzListAlloc(size)) {
        if (p != nullptr) {
            p->kind = kind;
        }
    }
    // The items are pushed while the list is unsorted and then sorted into the requested kind, so
    // sorted lists come out in their sorted order.
    List(std::initializer_list<const char *> items, int kind = VLIB_SZLIST_UNSORTED) : List(0) {
        for (const char *item : items) {
            EXPECT_GE(VLIBCSzListPush(&p, item), 0);
        }
        VLIBCSzListSort(p, kind);
    }
    ~List() { VLIBCSzListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
};

using Strings = std::vector<std::string>;

// The counters agree with the layout: free is the gap between the item array and `low`, and the
// placeholder byte at the end holds 0.
void ExpectConsistent(VLIBSzList *list) {
    char *base = reinterpret_cast<char *>(list);
    // The placeholder byte is the last byte of the block. The item array grows up from the header,
    // and the strings grow down from the end to low.
    EXPECT_EQ(list->empty, base + list->capacity - 1);
    EXPECT_EQ(*list->empty, '\0');
    EXPECT_EQ(list->free, list->low - reinterpret_cast<char *>(&list->items[list->count]));
    EXPECT_GE(list->free, 0);
    for (int i = 0; i < list->count; ++i) {
        // Every item is either the shared placeholder or points into the string region between low
        // and the end of the block.
        EXPECT_TRUE(list->items[i] == list->empty ||
                    (list->items[i] >= list->low && list->items[i] < base + list->capacity))
            << "item " << i;
    }
}

// Any size up to 512, including negative ones, gives a 512-byte block. It has no strings, so low
// sits at the end and only the header is used.
TEST(SzListAlloc, SmallSizesGiveTheMinimumBlock) {
    for (int size : {0, -7, 100, 512}) {
        SCOPED_TRACE(size);
        List list(size);
        ASSERT_NE(list.p, nullptr);
        EXPECT_EQ(list.p->capacity, 512);
        EXPECT_EQ(list.p->count, 0);
        EXPECT_EQ(list.p->free, 512 - kHeaderSize);
        EXPECT_EQ(list.p->kind, VLIB_SZLIST_UNSORTED);
        EXPECT_EQ(list.p->low, reinterpret_cast<char *>(list.p) + 512);
        ExpectConsistent(list.p);
    }
    // A size above 512 is kept exactly, not rounded up.
    List big(1000);
    EXPECT_EQ(big.p->capacity, 1000);
    EXPECT_EQ(big.p->free, 1000 - kHeaderSize);
}

// Each push that fits uses the string length plus 1, plus one slot. When a push does not fit, the
// capacity doubles, and across 100 items it goes 512, then 1024, then 2048.
TEST(SzListInsert, GrowsByDoublingKeepingOrderAndContent) {
    List list;
    Strings expected;
    std::vector<int> capacities;
    for (int i = 0; i < 100; ++i) {
        const std::string item = "item-" + std::to_string(i);
        const int freeBefore = list.p->free;
        const int capacityBefore = list.p->capacity;
        ASSERT_EQ(VLIBCSzListPush(&list.p, item.c_str()), i);
        expected.push_back(item);
        if (list.p->capacity == capacityBefore) {
            EXPECT_EQ(list.p->free, freeBefore - static_cast<int>(item.size() + 1) - kSlotSize);
        } else {
            capacities.push_back(list.p->capacity);
        }
        ExpectConsistent(list.p);
    }
    EXPECT_EQ((std::vector<int>{1024, 2048}), capacities);
    EXPECT_EQ(Items(list.p), expected);
}

TEST(SzListInsert, IndexBeyondTheEndFillsPlaceholders) {
    List list;
    // Inserting at index 5 into an empty list fills slots 0 to 4 with the placeholder. That uses 5
    // bytes for "five" and 6 slots.
    ASSERT_EQ(VLIBCSzListInsert(&list.p, 5, "five"), 5);
    EXPECT_EQ(list.p->count, 6);
    EXPECT_EQ(list.p->free, 512 - kHeaderSize - 5 - 6 * kSlotSize);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.p->items[i], list.p->empty) << i;
        EXPECT_STREQ(VLIBCSzListGet(list.p, i), "");
    }
    EXPECT_EQ(VLIBCSzListFind(list.p, "five"), 5);
    EXPECT_EQ(VLIBCSzListFind(list.p, ""), -1) << "placeholders are not items";
    ExpectConsistent(list.p);

    const int freeBefore = list.p->free;
    // Compact removes the five placeholders and gives back their slots, but no string bytes are
    // involved.
    VLIBCSzListCompact(list.p);
    EXPECT_EQ(Items(list.p), Strings{"five"});
    EXPECT_EQ(list.p->free, freeBefore + 5 * kSlotSize);
    ExpectConsistent(list.p);
}

TEST(SzListInsert, MiddleAndFrontShiftTheRest) {
    List list;
    ASSERT_EQ(VLIBCSzListPush(&list.p, "b"), 0);
    // Unshift always inserts at index 0 and returns that index. The later Insert at 2 moves "d" up
    // to index 3.
    ASSERT_EQ(VLIBCSzListUnshift(&list.p, "a"), 0);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "d"), 2);
    ASSERT_EQ(VLIBCSzListInsert(&list.p, 2, "c"), 2);
    EXPECT_EQ(Items(list.p), (Strings{"a", "b", "c", "d"}));
}

// An empty string pushed as an item has its own byte and is not the placeholder. So Find matches
// it, and it survives both Compact and Expand.
TEST(SzListInsert, EmptyStringIsAnItemNotAPlaceholder) {
    List list;
    ASSERT_EQ(VLIBCSzListPush(&list.p, ""), 0);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "x"), 1);
    EXPECT_NE(list.p->items[0], list.p->empty);
    EXPECT_EQ(VLIBCSzListFind(list.p, ""), 0);
    VLIBCSzListCompact(list.p);
    EXPECT_EQ(Items(list.p), (Strings{"", "x"}));
    ExpectConsistent(list.p);
    // Expand returns the new block and does not update the owner's pointer, so the test stores it
    // back into list.p.
    VLIBSzList *moved = VLIBCSzListExpand(list.p);
    ASSERT_NE(moved, nullptr);
    list.p = moved;
    EXPECT_NE(list.p->items[0], list.p->empty);
    EXPECT_EQ(VLIBCSzListFind(list.p, ""), 0);
    ExpectConsistent(list.p);
}

TEST(SzListInsert, StringFromTheSameListSurvivesAMove) {
    List list;
    const std::string long_item(300, 'q');
    ASSERT_EQ(VLIBCSzListPush(&list.p, long_item.c_str()), 0);
    // The second copy does not fit into 512 bytes: the list moves while copying its own item.
    ASSERT_EQ(VLIBCSzListPush(&list.p, VLIBCSzListGet(list.p, 0)), 1);
    // 300 + 1 bytes twice, plus the header and slots, exceed 512 but fit in 1024.
    EXPECT_EQ(list.p->capacity, 1024);
    EXPECT_EQ(Items(list.p), (Strings{long_item, long_item}));
}

// Sorted kinds place each string by order and ignore the index. A string equal to one already
// stored goes before it, so the new "m" takes index 3 and the old "m" moves to 4.
TEST(SzListInsert, SortedKindsIgnoreTheIndex) {
    List list(0, VLIB_SZLIST_SORTED);
    for (const char *s : {"m", "c", "x", "a", "c"}) {
        ASSERT_GE(VLIBCSzListInsert(&list.p, 0, s), 0);
    }
    EXPECT_EQ(Items(list.p), (Strings{"a", "c", "c", "m", "x"}));
    const char *existing = list.p->items[3];
    EXPECT_EQ(VLIBCSzListInsert(&list.p, 99, "m"), 3) << "an equal string goes before the old one";
    EXPECT_NE(list.p->items[3], existing);
    EXPECT_EQ(list.p->items[4], existing);

    // In a case-sorted list Push also places by order. "apple" comes before "Apple" because it was
    // added later and equals it ignoring case.
    List folded(0, VLIB_SZLIST_CASE_SORTED);
    for (const char *s : {"banana", "Apple", "cherry", "apple"}) {
        ASSERT_GE(VLIBCSzListPush(&folded.p, s), 0);
    }
    EXPECT_EQ(Items(folded.p), (Strings{"apple", "Apple", "banana", "cherry"}));
    EXPECT_EQ(VLIBCSzListCaseFind(folded.p, "BANANA"), 2);
    EXPECT_EQ(VLIBCSzListCaseFind(folded.p, "date"), -1);
}

// Each case fails with -1 and leaves the list with no items in its first 512-byte block. An index
// of 0x7fffffff would need more slots than any block can hold, so that case reports
// VLIB_ERR_NO_MEMORY instead.
TEST(SzListInsert, BadParametersAndImpossibleSizes) {
    List list;
    VLIBSzList *none = nullptr;
    struct Case {
        const char *name;
        VLIBSzList **plist;
        int index;
        const char *s;
        int code;
    } cases[] = {
        {"null address", nullptr, 0, "x", VLIB_ERR_BAD_PARAM},
        {"null list", &none, 0, "x", VLIB_ERR_BAD_PARAM},
        {"null string", &list.p, 0, nullptr, VLIB_ERR_BAD_PARAM},
        {"negative index", &list.p, -1, "x", VLIB_ERR_BAD_PARAM},
        {"index no block can hold", &list.p, 0x7fffffff, "x", VLIB_ERR_NO_MEMORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrorWord();
        EXPECT_EQ(VLIBCSzListInsert(c.plist, c.index, c.s), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    EXPECT_EQ(list.p->count, 0);
    EXPECT_EQ(list.p->capacity, 512);
    EXPECT_EQ(VLIBCSzListPush(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCSzListUnshift(nullptr, "x"), -1);
}

TEST(SzListInsert, MegabyteString) {
    List list;
    const std::string big(1 << 20, 'm');
    ASSERT_EQ(VLIBCSzListPush(&list.p, "before"), 0);
    ASSERT_EQ(VLIBCSzListPush(&list.p, big.c_str()), 1);
    // 512 << 11 is exactly 1 MiB, which is too small for the 1 MiB string plus its terminator. So
    // the capacity doubles twelve times from 512.
    EXPECT_EQ(list.p->capacity, 512 << 12);
    EXPECT_EQ(Items(list.p), (Strings{"before", big}));
    ExpectConsistent(list.p);
}

TEST(SzListExpand, DoublesAndRepacksLiveStrings) {
    List list;
    // The list gets a placeholder at 0 and "one" at 1. "dropped" is pushed and popped, so its
    // bytes stay in the block with no item using them.
    ASSERT_EQ(VLIBCSzListInsert(&list.p, 1, "one"), 1);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "dropped"), 2);
    ASSERT_NE(VLIBCSzListPop(list.p), nullptr);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "two"), 2);
    VLIBSzList *bigger = VLIBCSzListExpand(list.p);
    ASSERT_NE(bigger, nullptr);
    list.p = bigger;
    EXPECT_EQ(list.p->capacity, 1024);
    EXPECT_EQ(list.p->count, 3);
    EXPECT_EQ(list.p->items[0], list.p->empty);
    EXPECT_EQ(Items(list.p), (Strings{"", "one", "two"}));
    // The removed string's bytes are not carried over.
    EXPECT_EQ(list.p->free, 1024 - kHeaderSize - 3 * kSlotSize - 4 - 4);
    ExpectConsistent(list.p);
    ClearErrorWord();
    EXPECT_EQ(VLIBCSzListExpand(nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST(SzListRemove, TakesItemsAndGivesBackOnlyTheirSlot) {
    List list{"a", "b", "c", "d"};
    const int freeBefore = list.p->free;
    // Remove gives back only the slot, and free grows by kSlotSize. The string bytes stay where
    // they were.
    EXPECT_STREQ(VLIBCSzListRemove(list.p, 1), "b");
    EXPECT_EQ(list.p->free, freeBefore + kSlotSize);
    EXPECT_STREQ(VLIBCSzListShift(list.p), "a");
    const char *last = VLIBCSzListPop(list.p);
    EXPECT_STREQ(last, "d");
    EXPECT_EQ(Items(list.p), Strings{"c"});
    ExpectConsistent(list.p);

    // A new string does not reuse the removed one's bytes.
    char *lowBefore = list.p->low;
    ASSERT_EQ(VLIBCSzListPush(&list.p, "e"), 1);
    // "e" uses 2 fresh bytes below the old low. The bytes of removed strings are not reused.
    EXPECT_EQ(list.p->low, lowBefore - 2);
    EXPECT_NE(list.p->items[1], last);
    EXPECT_STREQ(last, "d") << "a removed string stays readable until the list changes blocks";
}

// A negative index, an index equal to count, a null list, and Shift or Pop on an empty list all
// return null with VLIB_ERR_BAD_PARAM. The one-item list is left as it was.
TEST(SzListRemove, BadIndexesFail) {
    List list{"only"};
    List empty;
    struct Case {
        const char *name;
        const char *(*op)(VLIBSzList *);
        VLIBSzList *list;
    } cases[] = {
        {"remove -1", [](VLIBSzList *l) { return VLIBCSzListRemove(l, -1); }, list.p},
        {"remove count", [](VLIBSzList *l) { return VLIBCSzListRemove(l, 1); }, list.p},
        {"remove null", [](VLIBSzList *l) { return VLIBCSzListRemove(l, 0); }, nullptr},
        {"shift empty", VLIBCSzListShift, empty.p},
        {"pop empty", VLIBCSzListPop, empty.p},
        {"shift null", VLIBCSzListShift, nullptr},
        {"pop null", VLIBCSzListPop, nullptr},
        {"get -1", [](VLIBSzList *l) { return VLIBCSzListGet(l, -1); }, list.p},
        {"get count", [](VLIBSzList *l) { return VLIBCSzListGet(l, 1); }, list.p},
        {"get null", [](VLIBSzList *l) { return VLIBCSzListGet(l, 0); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrorWord();
        EXPECT_EQ(c.op(c.list), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(Items(list.p), Strings{"only"});
}

// Find works on unsorted and sorted lists, and CaseFind on unsorted and case-sorted ones. A
// missing string returns -1 without an error.
TEST(SzListFind, ByKindAndWrongKinds) {
    List plain{"x", "y", "x"};
    List sorted({"b", "a", "c"}, VLIB_SZLIST_SORTED);
    List folded({"b", "A", "c"}, VLIB_SZLIST_CASE_SORTED);
    ClearErrorWord();
    EXPECT_EQ(VLIBCSzListFind(plain.p, "x"), 0);
    EXPECT_EQ(VLIBCSzListFind(plain.p, "X"), -1);
    EXPECT_EQ(VLIBCSzListCaseFind(plain.p, "Y"), 1);
    EXPECT_EQ(VLIBCSzListFind(sorted.p, "c"), 2);
    EXPECT_EQ(VLIBCSzListFind(sorted.p, "bb"), -1);
    EXPECT_EQ(VLIBCSzListCaseFind(folded.p, "a"), 0);
    EXPECT_EQ(VLIBCErrGet(), 0) << "not finding is not an error";

    struct Case {
        const char *name;
        int result;
    } cases[] = {
        {"find in case-sorted", VLIBCSzListFind(folded.p, "A")},
        {"case-find in sorted", VLIBCSzListCaseFind(sorted.p, "a")},
        {"find null list", VLIBCSzListFind(nullptr, "a")},
        {"find null string", VLIBCSzListFind(plain.p, nullptr)},
        {"case-find null list", VLIBCSzListCaseFind(nullptr, "a")},
        {"case-find null string", VLIBCSzListCaseFind(plain.p, nullptr)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, -1);
    }
    ClearErrorWord();
    EXPECT_EQ(VLIBCSzListFind(folded.p, "A"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    ClearErrorWord();
    EXPECT_EQ(VLIBCSzListCaseFind(sorted.p, "a"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

// Search is a binary search over the inclusive range lo..hi. It returns the index of a match or
// the complement of the insertion point. For example, "c" in b, d, f belongs at 1, so the result
// is ~1 = -2. The last argument 1 selects the case-insensitive comparison.
TEST(SzListSearch, IndexOrComplementOfInsertionPoint) {
    List list({"b", "d", "f"}, VLIB_SZLIST_SORTED);
    struct Case {
        const char *s;
        int lo, hi, want;
    } cases[] = {
        {"d", 0, 2, 1},  {"a", 0, 2, ~0}, {"c", 0, 2, ~1},  {"g", 0, 2, ~3},
        {"f", 0, 1, ~2}, {"b", 1, 2, ~1}, {"x", 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.s) + " " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
        EXPECT_EQ(VLIBCSzListSearch(list.p, c.lo, c.hi, c.s, 0), c.want);
    }
    List folded({"b", "D", "f"}, VLIB_SZLIST_CASE_SORTED);
    EXPECT_EQ(VLIBCSzListSearch(folded.p, 0, 2, "d", 1), 1);
    EXPECT_EQ(VLIBCSzListSearch(folded.p, 0, 2, "C", 1), ~1);
    // A text the case-insensitive comparison cannot read ends the search where it stands.
    EXPECT_EQ(VLIBCSzListSearch(folded.p, 0, 2, "\xff", 1), ~0);

    // A range that starts below 0 or reaches count, here index 3 of 3, is refused with
    // VLIB_ERR_BAD_PARAM.
    for (auto range : {std::pair{-1, 2}, std::pair{0, 3}}) {
        ClearErrorWord();
        EXPECT_EQ(VLIBCSzListSearch(list.p, range.first, range.second, "d", 0), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VLIBCSzListSearch(nullptr, 0, 0, "d", 0), -1);
    EXPECT_EQ(VLIBCSzListSearch(list.p, 0, 2, nullptr, 0), -1);
}

// 60 entries push the capacity past 512. Clear then empties the list but keeps that larger block
// and the sorted kind, and every byte after the header is free again.
TEST(SzListClear, ReclaimsAllSpaceAndKeepsKindAndBlock) {
    List list(0, VLIB_SZLIST_SORTED);
    for (int i = 0; i < 60; ++i) {
        ASSERT_GE(VLIBCSzListPush(&list.p, ("entry" + std::to_string(i)).c_str()), 0);
    }
    const int capacity = list.p->capacity;
    ASSERT_GT(capacity, 512);
    VLIBCSzListClear(list.p);
    EXPECT_EQ(list.p->count, 0);
    EXPECT_EQ(list.p->capacity, capacity);
    EXPECT_EQ(list.p->free, capacity - kHeaderSize);
    EXPECT_EQ(list.p->kind, VLIB_SZLIST_SORTED);
    ExpectConsistent(list.p);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "again"), 0);
    EXPECT_EQ(Items(list.p), Strings{"again"});
    ClearErrorWord();
    // Clear, Compact and Sort each report VLIB_ERR_BAD_PARAM for a null list.
    VLIBCSzListClear(nullptr);
    VLIBCSzListCompact(nullptr);
    VLIBCSzListSort(nullptr, 1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
}

// Sorting an unsorted list drops its placeholders and sets its kind. In byte order "Apple" comes
// before "banana". A list that is already sorted only takes on the new kind, and its order is
// kept.
TEST(SzListSort, SortsOnlyUnsortedLists) {
    List list;
    ASSERT_EQ(VLIBCSzListInsert(&list.p, 2, "pear"), 2);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "Apple"), 3);
    ASSERT_EQ(VLIBCSzListPush(&list.p, "banana"), 4);
    VLIBCSzListSort(list.p, VLIB_SZLIST_SORTED);
    EXPECT_EQ(Items(list.p), (Strings{"Apple", "banana", "pear"})) << "placeholders dropped";
    EXPECT_EQ(list.p->kind, VLIB_SZLIST_SORTED);
    VLIBCSzListSort(list.p, VLIB_SZLIST_CASE_SORTED);
    EXPECT_EQ(list.p->kind, VLIB_SZLIST_CASE_SORTED);
    EXPECT_EQ(Items(list.p), (Strings{"Apple", "banana", "pear"})) << "not sorted again";

    List folded{"b", "\xff", "C", "a", "\xfe", "straße", "STRASSF"};
    VLIBCSzListSort(folded.p, VLIB_SZLIST_CASE_SORTED);
    // Texts that are not UTF-8 cannot be compared ignoring case: they go last, in byte order.
    EXPECT_EQ(Items(folded.p), (Strings{"a", "b", "C", "straße", "STRASSF", "\xfe", "\xff"}));
}

// The size counts the terminator, so "a, b, c" needs 8 bytes. With only 7 bytes the join fails
// with VLIB_ERR_JOIN_TOO_LONG. The buffer then holds what was joined so far, the rest up to the
// size is zero-filled, and nothing is written past it.
TEST(SzListDump2Str, JoinsOrRefusesToCut) {
    List list{"a", "b", "c"};
    char buf[16];
    EXPECT_EQ(VLIBCSzListDump2Str(list.p, ", ", buf, 8), 7);
    EXPECT_STREQ(buf, "a, b, c");
    memset(buf, 'z', sizeof buf);
    ClearErrorWord();
    EXPECT_EQ(VLIBCSzListDump2Str(list.p, ", ", buf, 7), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_JOIN_TOO_LONG);
    EXPECT_EQ(std::string(buf, 7), std::string("a, b\0\0\0", 7)) << "joined so far, zero-filled";
    EXPECT_EQ(buf[7], 'z') << "nothing written past the size";
    EXPECT_EQ(VLIBCSzListDump2Str(list.p, "", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");

    List gaps;
    ASSERT_EQ(VLIBCSzListInsert(&gaps.p, 2, "z"), 2);
    // The placeholders at 0 and 1 join as empty texts, which gives "||z".
    EXPECT_EQ(VLIBCSzListDump2Str(gaps.p, "|", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "||z");
    List empty;
    // An empty list joins to "", which fits in a size of 1.
    EXPECT_EQ(VLIBCSzListDump2Str(empty.p, ",", buf, 1), 0);
    EXPECT_STREQ(buf, "");
}

// Each bad parameter fails with VLIB_ERR_BAD_PARAM and is logged to syslog with the unit name and
// " Parameter error". A zero or negative size counts as a bad parameter.
TEST(SzListDump2Str, BadParametersAreLogged) {
    List list{"a"};
    char buf[8];
    struct Case {
        const char *name;
        const VLIBSzList *list;
        const char *sep;
        char *buf;
        int size;
    } cases[] = {
        {"null list", nullptr, ",", buf, 8},      {"null separator", list.p, nullptr, buf, 8},
        {"null buffer", list.p, ",", nullptr, 8}, {"zero size", list.p, ",", buf, 0},
        {"negative size", list.p, ",", buf, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        ClearErrorWord();
        EXPECT_EQ(VLIBCSzListDump2Str(c.list, c.sep, c.buf, c.size), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_TRUE(testing_support::WaitForSyslog("lib/list_dump2str:"));
        EXPECT_TRUE(testing_support::WaitForSyslog(" Parameter error"));
    }
}

// One union case: A's and B's items with their kinds, the mode flags, and the items and kind the
// result should have.
struct OrCase {
    const char *name;
    Strings a;
    int kindA;
    Strings b;
    int kindB;
    int flags;
    Strings want;
    int wantKind;
};

class SzListOrTest : public testing::TestWithParam<OrCase> {};

// Both lists are built by pushing and then sorting into their kinds. B must never change. In new
// mode A stays as it was and the separate result is freed here. In place, the result is the list
// a.p now points to.
TEST_P(SzListOrTest, Union) {
    const OrCase &c = GetParam();
    List a(0, VLIB_SZLIST_UNSORTED);
    for (const std::string &s : c.a) {
        ASSERT_GE(VLIBCSzListPush(&a.p, s.c_str()), 0);
    }
    VLIBCSzListSort(a.p, c.kindA);
    List b(0, VLIB_SZLIST_UNSORTED);
    for (const std::string &s : c.b) {
        ASSERT_GE(VLIBCSzListPush(&b.p, s.c_str()), 0);
    }
    VLIBCSzListSort(b.p, c.kindB);
    const Strings aBefore = Items(a.p);
    const Strings bBefore = Items(b.p);

    VLIBSzList *result = VLIBCSzListOr(&a.p, b.p, c.flags);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Items(result), c.want);
    EXPECT_EQ(result->kind, c.wantKind);
    ExpectConsistent(result);
    EXPECT_EQ(Items(b.p), bBefore) << "B untouched";
    if (c.flags == VLIB_SZLIST_OR_NEW) {
        EXPECT_NE(result, a.p);
        EXPECT_EQ(Items(a.p), aBefore) << "A untouched";
        VLIBCSzListFree(result);
    } else {
        EXPECT_EQ(result, a.p);
    }
}

constexpr int kNew = VLIB_SZLIST_OR_NEW;
constexpr int kS = VLIB_SZLIST_SORTED;
constexpr int kC = VLIB_SZLIST_CASE_SORTED;

// For each pair of kinds and each mode, the table fixes both the order and the kind of the result.
// For example, a sorted A with an unsorted B gives an unsorted A-then-new-items result in new
// mode, but stays sorted in place. An unsorted A with a sorted B in place puts the items of A not
// found in B first, and flag 1 keeps all of A before B's items.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SzListOrTest,
    testing::Values(
        // Both unsorted: B's items not present are appended; in new mode only A's items count as
        // present, so B's own repeats stay.
        OrCase{"plain new",
               {"a", "c"},
               0,
               {"b", "a", "d", "d"},
               0,
               kNew,
               {"a", "c", "b", "d", "d"},
               0},
        OrCase{
            "plain in place", {"a", "c"}, 0, {"b", "a", "d", "d"}, 0, 0, {"a", "c", "b", "d"}, 0},
        // A unsorted, B sorted.
        OrCase{"into sorted new",
               {"c", "a", "z"},
               0,
               {"c", "b", "a"},
               kS,
               kNew,
               {"a", "b", "c", "z"},
               0},
        OrCase{"into sorted in place",
               {"c", "a", "z"},
               0,
               {"c", "b", "a"},
               kS,
               0,
               {"z", "a", "b", "c"},
               0},
        OrCase{"into sorted in place keeping A",
               {"c", "a", "z"},
               0,
               {"c", "b", "a"},
               kS,
               1,
               {"c", "a", "z", "a", "b", "c"},
               0},
        OrCase{"into case-sorted new",
               {"Foo", "bar"},
               0,
               {"FOO", "baz"},
               kC,
               kNew,
               {"baz", "FOO", "bar"},
               0},
        OrCase{"into case-sorted in place",
               {"Foo", "bar"},
               0,
               {"FOO", "baz"},
               kC,
               0,
               {"bar", "baz", "FOO"},
               0},
        // A sorted, B unsorted.
        OrCase{
            "from unsorted new", {"c", "a"}, kS, {"d", "b", "a"}, 0, kNew, {"a", "c", "d", "b"}, 0},
        OrCase{"from unsorted in place",
               {"c", "a"},
               kS,
               {"d", "b", "a"},
               0,
               0,
               {"a", "b", "c", "d"},
               kS},
        OrCase{
            "case from unsorted in place", {"b", "A"}, kC, {"a", "C"}, 0, 0, {"A", "b", "C"}, kC},
        // Both sorted the same way: a merge.
        OrCase{"merge new",
               {"a", "c", "e"},
               kS,
               {"b", "c", "f"},
               kS,
               kNew,
               {"a", "b", "c", "e", "f"},
               kS},
        OrCase{"merge in place",
               {"a", "c", "e", "g"},
               kS,
               {"b", "c"},
               kS,
               0,
               {"a", "b", "c", "e", "g"},
               kS},
        OrCase{
            "merge new, A longer", {"a", "x", "y"}, kS, {"b"}, kS, kNew, {"a", "b", "x", "y"}, kS},
        OrCase{"case merge",
               {"apple", "Cherry"},
               kC,
               {"APPLE", "banana"},
               kC,
               0,
               {"apple", "banana", "Cherry"},
               kC},
        OrCase{"empty B", {"a"}, kS, {}, kS, kNew, {"a"}, kS},
        OrCase{"empty A", {}, 0, {"q", "p"}, 0, 0, {"q", "p"}, 0}),
    [](const testing::TestParamInfo<OrCase> &param) {
        // Parameter names may hold only letters, digits and '_', so every other character of the
        // case name becomes '_'.
        std::string name = param.param.name;
        for (char &ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// A has placeholders at 0 to 2 and x at 3. The new list's capacity is the bytes in use in A plus
// the bytes in use in B (capacity minus free for each). Only x and y are copied, not the
// placeholders.
TEST(SzListOr, NewResultIsSizedFromBothListsAndSkipsPlaceholders) {
    const std::string x(300, 'x');
    const std::string y(300, 'y');
    List a;
    ASSERT_EQ(VLIBCSzListInsert(&a.p, 3, x.c_str()), 3);
    List b(2000);
    ASSERT_EQ(VLIBCSzListPush(&b.p, y.c_str()), 0);
    VLIBSzList *result = VLIBCSzListOr(&a.p, b.p, VLIB_SZLIST_OR_NEW);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->capacity, (a.p->capacity - a.p->free) + (b.p->capacity - b.p->free));
    EXPECT_EQ(Items(result), (Strings{x, y}));
    VLIBCSzListFree(result);
}

// Adding B's 200 items does not fit in A's block, so A moves. The in-place union updates a.p and
// returns the same pointer.
TEST(SzListOr, InPlaceFollowsTheMovedList) {
    List a{"first"};
    List b(8192);
    Strings want{"first"};
    for (int i = 0; i < 200; ++i) {
        want.push_back("b-" + std::to_string(i));
        ASSERT_GE(VLIBCSzListPush(&b.p, want.back().c_str()), 0);
    }
    VLIBSzList *before = a.p;
    VLIBSzList *result = VLIBCSzListOr(&a.p, b.p, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, a.p);
    EXPECT_NE(a.p, before);
    EXPECT_EQ(Items(a.p), want);

    // A list joined with itself stays as it was.
    result = VLIBCSzListOr(&a.p, a.p, 0);
    EXPECT_EQ(result, a.p);
    EXPECT_EQ(Items(a.p), want);
}

// Passing null for A's address, for A or for B, or passing lists whose kinds differ (sorted and
// case-sorted), fails with VLIB_ERR_BAD_PARAM in either mode.
TEST(SzListOr, Failures) {
    List a({"a"}, kS);
    List c({"a"}, kC);
    VLIBSzList *none = nullptr;
    struct Case {
        const char *name;
        VLIBSzList **pa;
        const VLIBSzList *b;
        int flags;
        int code;
    } cases[] = {
        {"null address", nullptr, a.p, 0, VLIB_ERR_BAD_PARAM},
        {"null A", &none, a.p, 0, VLIB_ERR_BAD_PARAM},
        {"null B", &a.p, nullptr, 0, VLIB_ERR_BAD_PARAM},
        {"kinds differ", &a.p, c.p, 0, VLIB_ERR_BAD_PARAM},
        {"kinds differ, new", &c.p, a.p, kNew, VLIB_ERR_BAD_PARAM},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ClearErrorWord();
        EXPECT_EQ(VLIBCSzListOr(k.pa, k.b, k.flags), nullptr);
        EXPECT_EQ(VLIBCErrGet(), k.code);
    }

    // A failed case-insensitive comparison fails the merge; A stays a sorted list.
    List x({"m", "b"}, kC);
    List y({"c"}, kC);
    // y is case-sorted, so index 0 is ignored and the text is placed by order.
    ASSERT_GE(VLIBCSzListInsert(&y.p, 0, "\xff"), 0);
    ClearErrorWord();
    // The case-insensitive comparison cannot read that text, so the merge fails with
    // VLIB_ERR_UNICODE. This happens in new mode and again in place.
    EXPECT_EQ(VLIBCSzListOr(&x.p, y.p, kNew), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_UNICODE);
    EXPECT_EQ(VLIBCSzListOr(&x.p, y.p, 0), nullptr);
    EXPECT_EQ(x.p->kind, kC);
    for (int i = 1; i < x.p->count; ++i) {
        // After the failed in-place merge, every item of x must still be found by a
        // case-insensitive Search, which shows the list is still in order.
        EXPECT_NE(VLIBCSzListSearch(x.p, 0, x.p->count - 1, x.p->items[i], 1), -1);
    }
}

}  // namespace
