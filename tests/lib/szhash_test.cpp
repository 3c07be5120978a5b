// String hash: block layout and counters, the hash function, probing past removed slots, growth
// of slots and data, and the enumeration of keys.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/platform_lib.h"
#include "vlib_error.h"
#include "vlib_szhash.h"
#include "vlib_szhash_internal.h"

using testing_support::ClearErrorWord;

namespace {

// Owns one hash and frees it once. Copying is deleted so that two owners cannot free the same
// hash. SetValue takes &p because it may move the hash to a new block.
struct Hash {
    VLIBSzHash *p;
    explicit Hash(VLIBSzHash *h) : p(h) {}
    ~Hash() { VLIBCSzHashFree(p); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
};

// Key and value bytes are stored in the same block, right after the slot array. This returns where
// they start.
char *DataArea(VLIBSzHash *hash) {
    return reinterpret_cast<char *>(hash->slots + hash->slotCount);
}

// Two keys of two words each whose word sums agree, so they share a home slot at any slot count.
constexpr const char *kCollideA = "abcdefgh";
constexpr const char *kCollideB = "efghabcd";

// VLIBCSzHashAlloc always uses 31 slots and at least 512 data bytes, so sizes below 512 are raised
// to 512. VLIBCSzHashAllocSlots uses both numbers exactly as given, even 0 and 0.
TEST(SzHashAlloc, LayoutOfANewHash) {
    struct Case {
        int slots, size, wantSlots, wantSize;
        bool viaAlloc;
    } cases[] = {
        {0, 0, 31, 512, true},   {0, 100, 31, 512, true}, {0, 4096, 31, 4096, true},
        {7, 100, 7, 100, false}, {0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.slots) + "/" + std::to_string(c.size));
        Hash h(c.viaAlloc ? VLIBCSzHashAlloc(c.size) : VLIBCSzHashAllocSlots(c.slots, c.size));
        ASSERT_NE(h.p, nullptr);
        EXPECT_EQ(h.p->slotCount, c.wantSlots);
        EXPECT_EQ(h.p->dataSize, c.wantSize);
        EXPECT_EQ(h.p->dataFree, c.wantSize);
        EXPECT_EQ(h.p->count, 0);
        // A new hash stores nothing, so the next free data byte is the first byte of the data
        // area.
        EXPECT_EQ(h.p->next, DataArea(h.p));
        for (int i = 0; i < h.p->slotCount; ++i) {
            EXPECT_EQ(h.p->slots[i].key, nullptr);
            EXPECT_EQ(h.p->slots[i].value, nullptr);
        }
    }
    // A negative slot count or a negative data size is rejected with VLIB_ERR_BAD_PARAM.
    for (auto args : {std::pair{-1, 10}, std::pair{3, -1}}) {
        ClearErrorWord();
        EXPECT_EQ(VLIBCSzHashAllocSlots(args.first, args.second), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAM);
    }
    ClearErrorWord();
    // A block with 0x7fffffff slots and 0x7fffffff bytes cannot be allocated, so the call reports
    // VLIB_ERR_NO_MEMORY.
    EXPECT_EQ(VLIBCSzHashAllocSlots(0x7fffffff, 0x7fffffff), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_NO_MEMORY);
    // Freeing a null hash is called here to show that it returns normally.
    VLIBCSzHashFree(nullptr);
}

// The key is summed as 4-byte little-endian words, with the last short word taken as it stands,
// and the sum is reduced modulo the slot count. For example, "ab" gives 0x6261 = 25185, and 25185
// % 31 is 13.
TEST(SzHashSetValue, HomeSlotsFollowTheWordSum) {
    struct Case {
        const char *key;
        int slot;
    } cases[] = {
        {"", 0},
        {"a", 97 % 31},
        {"ab", 0x6261 % 31},
        {"abcd", static_cast<int>(0x64636261u % 31)},
        {"abcde", 21},  // 0x64636261 + 0x65
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        Hash h(VLIBCSzHashAlloc(0));
        // In a fresh table nothing collides, so the slot SetValue returns is the key's home slot.
        EXPECT_EQ(VLIBCSzHashSetValue(&h.p, c.key, "v"), c.slot);
        EXPECT_EQ(vela::szhash::HomeSlot(c.key, 31), c.slot);
    }
    // A null key or a table with zero slots has no home slot, so the result is -1.
    EXPECT_EQ(vela::szhash::HomeSlot(nullptr, 31), -1);
    EXPECT_EQ(vela::szhash::HomeSlot("a", 0), -1);
    // Bytes are read unsigned.
    EXPECT_EQ(vela::szhash::HomeSlot("\xff", 1000), 255);
    EXPECT_EQ(vela::szhash::HomeSlot(kCollideA, 31), vela::szhash::HomeSlot(kCollideB, 31));
}

// Each entry costs the key length plus 1 and the value length plus 1. For "name" and "value" that
// is 5 + 6 = 11 bytes, with the key first in the data area. Changing the caller's strings
// afterwards shows that the hash keeps its own copies.
TEST(SzHashSetValue, StoresCopiesAndAccountsForTheirBytes) {
    Hash h(VLIBCSzHashAlloc(0));
    std::string key = "name";
    std::string value = "value";
    const int slot = VLIBCSzHashSetValue(&h.p, key.c_str(), value.c_str());
    ASSERT_GE(slot, 0);
    key[0] = 'X';
    value[0] = 'X';
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "name"), "value");
    EXPECT_EQ(h.p->count, 1);
    EXPECT_EQ(h.p->dataFree, 512 - 5 - 6);
    EXPECT_EQ(h.p->next, DataArea(h.p) + 11);
    EXPECT_EQ(h.p->slots[slot].key, DataArea(h.p));

    // Not longer: written over the stored bytes.
    const char *stored = VLIBCSzHashGetValue(h.p, "name");
    // A value that is not longer than the stored one is written over the old bytes. The pointer
    // stays the same, and dataFree does not change.
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "name", "short"), slot);
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, "name"), stored);
    EXPECT_EQ(h.p->dataFree, 512 - 11);
    // A still shorter value also reuses the same bytes.
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "name", "v"), slot);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "name"), "v");
    // Longer than what is stored now: new bytes, same slot.
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "name", "longer value"), slot);
    EXPECT_NE(VLIBCSzHashGetValue(h.p, "name"), stored);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "name"), "longer value");
    // The 13 new bytes are "longer value" plus its terminator. The 6 bytes of the old value are
    // abandoned and not counted back.
    EXPECT_EQ(h.p->dataFree, 512 - 11 - 13);
    EXPECT_EQ(h.p->count, 1);

    // A missing key returns null. An empty key is allowed: its word sum is 0, so it goes to slot
    // 0.
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, "other"), nullptr);
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "", ""), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, ""), "");
}

// The check for growth happens before each insert. Before the 24th insert, 8 of 31 slots are free,
// which is not below 31/4. Before the 25th, 7 are free, so the slot array is rebuilt.
TEST(SzHashSetValue, SlotsGrowWhenFewerThanAQuarterAreFree) {
    Hash h(VLIBCSzHashAlloc(8192));
    std::vector<std::string> keys;
    for (int i = 0; i < 24; ++i) {
        keys.push_back("key-" + std::to_string(i));
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, keys.back().c_str(), ("value-" + keys.back()).c_str()),
                  0);
    }
    EXPECT_EQ(h.p->slotCount, 31) << "8 of 31 slots free is not below a quarter";
    // The old pointer is kept so the next check can show that the rebuild moved the hash to a new
    // block.
    const VLIBSzHash *before = h.p;
    keys.push_back("key-24");
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "key-24", "value-key-24"), 0);
    EXPECT_NE(h.p, before);
    EXPECT_EQ(h.p->slotCount, 119);
    EXPECT_EQ(h.p->dataSize, 8192) << "the data area had room: its size is kept";
    EXPECT_EQ(h.p->count, 25);
    for (const std::string &key : keys) {
        EXPECT_STREQ(VLIBCSzHashGetValue(h.p, key.c_str()), ("value-" + key).c_str()) << key;
    }
}

TEST(SzHashSetValue, DataAreaGrowsFromTheAverageEntry) {
    struct Case {
        const char *name;
        int size;
        std::vector<std::pair<std::string, std::string>> entries;  // the last one rebuilds
        int wantSize;
    } cases[] = {
        // 20 bytes hold three 6-byte entries; the fourth needs more than the 2 left:
        // 20 + (20 / 3) * (31 - 3) + 6.
        {"average", 20, {{"aa", "bb"}, {"cc", "dd"}, {"ee", "ff"}, {"gg", "hh"}}, 194},
        // Exactly as many bytes left as needed is not enough: 12 + 12 * 30 + 6.
        {"exact fit", 12, {{"aa", "bb"}, {"cc", "dd"}}, 378},
        // No entry yet: the entry's own size stands for the average: 4 + 10 * 31 + 10.
        {"first entry", 4, {{"key", "value"}}, 324},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The slot count is fixed at 31 so that the slot term in the growth figures above stays
        // constant.
        Hash h(VLIBCSzHashAllocSlots(31, c.size));
        for (size_t i = 0; i + 1 < c.entries.size(); ++i) {
            ASSERT_GE(
                VLIBCSzHashSetValue(&h.p, c.entries[i].first.c_str(), c.entries[i].second.c_str()),
                0);
            // Every entry before the last one fits, so the data area keeps its original size.
            ASSERT_EQ(h.p->dataSize, c.size) << "no rebuild yet";
        }
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, c.entries.back().first.c_str(),
                                      c.entries.back().second.c_str()),
                  0);
        EXPECT_EQ(h.p->dataSize, c.wantSize);
        EXPECT_EQ(h.p->slotCount, 31);
        int used = 0;
        for (const auto &[key, value] : c.entries) {
            EXPECT_STREQ(VLIBCSzHashGetValue(h.p, key.c_str()), value.c_str()) << key;
            // After the rebuild, the entries are packed from the start of the data area. So next
            // equals the start plus the sum of key + value + 2 terminators, and dataFree is the
            // new size minus that sum.
            used += static_cast<int>(key.size() + value.size() + 2);
        }
        EXPECT_EQ(h.p->dataFree, c.wantSize - used);
        EXPECT_EQ(h.p->next, DataArea(h.p) + used);
    }
}

// The 64-byte area holds "gone" (16 bytes) and "kept" (7 bytes), plus the 15-byte longer value,
// which leaves 26 bytes. The new entry needs 8 + 30 = 38 bytes, so the table is rebuilt.
TEST(SzHashSetValue, RebuildDropsRemovedEntriesAndAbandonedBytes) {
    Hash h(VLIBCSzHashAllocSlots(31, 64));
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "gone", "1234567890"), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "kept", "x"), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "kept", "a longer value"), 0);
    ASSERT_NE(VLIBCSzHashRemoveKey(h.p, "gone"), nullptr);
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "new key", "needs more than the room left"), 0);
    EXPECT_EQ(h.p->count, 2);
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, "gone"), nullptr);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "kept"), "a longer value");
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "new key"), "needs more than the room left");
    int tombstones = 0;
    for (int i = 0; i < h.p->slotCount; ++i) {
        // A tombstone is a slot whose key is null but whose value pointer is still set. The
        // rebuild leaves none.
        tombstones += h.p->slots[i].key == nullptr && h.p->slots[i].value != nullptr;
    }
    EXPECT_EQ(tombstones, 0);
    EXPECT_EQ(h.p->next - DataArea(h.p), 5 + 15 + 8 + 30);
}

// Both keys share a home slot, so the second one lands in the next slot.
TEST(SzHashRemoveKey, ProbeChainsSurviveRemoval) {
    Hash h(VLIBCSzHashAlloc(0));
    const int home = vela::szhash::HomeSlot(kCollideA, 31);
    ASSERT_EQ(VLIBCSzHashSetValue(&h.p, kCollideA, "A"), home);
    ASSERT_EQ(VLIBCSzHashSetValue(&h.p, kCollideB, "B"), (home + 1) % 31);

    ClearErrorWord();
    // Removing a key returns its stored value. Removing it again, or removing a key that was never
    // set, returns null without setting the error word.
    const char *removed = VLIBCSzHashRemoveKey(h.p, kCollideA);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed, "A");
    EXPECT_EQ(h.p->count, 1);
    EXPECT_EQ(h.p->slots[home].key, nullptr);
    // Because the home slot stays marked as a tombstone, a lookup for kCollideB keeps probing past
    // it and still finds B.
    EXPECT_EQ(h.p->slots[home].value, removed) << "the value pointer stays as a tombstone";
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, kCollideB), "B");
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, kCollideA), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(h.p, kCollideA), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(h.p, "never"), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0);

    // Setting the other key again finds it past the tombstone; the removed key comes back in the
    // first free slot after its home slot.
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, kCollideB, "B2"), (home + 1) % 31);
    // The tombstoned home slot is not reused here. Home+1 already holds kCollideB, so kCollideA
    // lands at home+2.
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, kCollideA, "A2"), (home + 2) % 31);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, kCollideA), "A2");
    EXPECT_EQ(h.p->count, 2);
}

// Three live keys sit in a 5-slot table. Twenty rounds of insert-and-remove leave removal marks
// behind. Lookups must still find the live keys and report a removed key as missing.
TEST(SzHashRemoveKey, LookupsCrossATableOfTombstones) {
    Hash h(VLIBCSzHashAllocSlots(5, 512));
    for (const char *key : {"a", "b", "c"}) {
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, key, key), 0);
    }
    for (int round = 0; round < 20; ++round) {
        const std::string key = std::string("k").append(std::to_string(round));
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, key.c_str(), "v"), 0) << key;
        ASSERT_NE(VLIBCSzHashRemoveKey(h.p, key.c_str()), nullptr) << key;
    }
    EXPECT_EQ(h.p->count, 3);
    for (const char *key : {"a", "b", "c"}) {
        EXPECT_STREQ(VLIBCSzHashGetValue(h.p, key), key);
    }
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, "k3"), nullptr);
}

// Tables of 1, 2 or 3 slots grow to more than 10 slots while taking 10 keys. A table with zero
// slots cannot take any key, so SetValue returns -1.
TEST(SzHashSetValue, TinyTablesGrowInsteadOfFillingUp) {
    for (int slots : {1, 2, 3}) {
        SCOPED_TRACE(slots);
        Hash h(VLIBCSzHashAllocSlots(slots, 512));
        for (int i = 0; i < 10; ++i) {
            const std::string key = "key" + std::to_string(i);
            ASSERT_GE(VLIBCSzHashSetValue(&h.p, key.c_str(), key.c_str()), 0) << key;
        }
        EXPECT_GT(h.p->slotCount, 10);
        for (int i = 0; i < 10; ++i) {
            const std::string key = "key" + std::to_string(i);
            EXPECT_STREQ(VLIBCSzHashGetValue(h.p, key.c_str()), key.c_str());
        }
    }
    Hash none(VLIBCSzHashAllocSlots(0, 512));
    EXPECT_EQ(VLIBCSzHashSetValue(&none.p, "k", "v"), -1);
}

// In a 40-byte area, "source" uses 7 + 23 = 30 bytes. The "copy" entry then needs 28 bytes, but
// only 10 are left. So the hash is rebuilt while the value argument still points into the old
// block, and the copy must still come out right.
TEST(SzHashSetValue, ArgumentsFromTheHashItselfSurviveARebuild) {
    Hash h(VLIBCSzHashAllocSlots(31, 40));
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "source", "a value of some length"), 0);
    const char *value = VLIBCSzHashGetValue(h.p, "source");
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "copy", value), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "copy"), "a value of some length");
    // A shorter value taken from inside the stored one overlaps it.
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "copy", VLIBCSzHashGetValue(h.p, "copy") + 2), 0);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "copy"), "value of some length");
}

// Null arguments make these calls return -1 or null, but the error word stays 0, unlike most of
// the list and string functions.
TEST(SzHashSetValue, NullArgumentsLeaveTheErrorWord) {
    Hash h(VLIBCSzHashAlloc(0));
    VLIBSzHash *none = nullptr;
    ClearErrorWord();
    EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, nullptr, "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&h.p, "k", nullptr), -1);
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(h.p, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashEnumKey(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0);
    EXPECT_EQ(h.p->count, 0);
}

TEST(SzHashSetValue, MegabyteValue) {
    Hash h(VLIBCSzHashAlloc(0));
    const std::string big(1 << 20, 'v');
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "small", "s"), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&h.p, "big", big.c_str()), 0);
    // Comparing const char* with std::string compares the contents of the 1 MiB value, not the
    // pointers.
    EXPECT_EQ(VLIBCSzHashGetValue(h.p, "big"), big);
    EXPECT_STREQ(VLIBCSzHashGetValue(h.p, "small"), "s");
}

// With a null list, EnumKey only counts the live keys. With a list, it appends those keys in slot
// order after the items already there and returns the number it appended. An address that holds a
// null list returns -1.
TEST(SzHashEnumKey, CountsAndListsLiveKeysInSlotOrder) {
    Hash h(VLIBCSzHashAlloc(0));
    EXPECT_EQ(VLIBCSzHashEnumKey(h.p, nullptr), 0);
    for (const char *key : {"a", "b", "c", "d"}) {
        ASSERT_GE(VLIBCSzHashSetValue(&h.p, key, "v"), 0);
    }
    ASSERT_NE(VLIBCSzHashRemoveKey(h.p, "b"), nullptr);
    EXPECT_EQ(VLIBCSzHashEnumKey(h.p, nullptr), 3);

    VLIBSzList *list = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListPush(&list, "already"), 0);
    EXPECT_EQ(VLIBCSzHashEnumKey(h.p, &list), 3);
    ASSERT_EQ(list->count, 4);
    // 'a' 'c' 'd' are 97, 99, 100: slots 4, 6, 7 of 31.
    EXPECT_STREQ(list->items[0], "already");
    EXPECT_STREQ(list->items[1], "a");
    EXPECT_STREQ(list->items[2], "c");
    EXPECT_STREQ(list->items[3], "d");
    VLIBCSzListFree(list);

    VLIBSzList *none = nullptr;
    EXPECT_EQ(VLIBCSzHashEnumKey(h.p, &none), -1);
}

}  // namespace
