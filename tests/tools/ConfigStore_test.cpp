/*
 * Checks a bounded store of integer pairs in which a pair carries the code of the call that last
 * set it. A set call is all or nothing: it either stores its pairs or is refused and leaves the
 * store as it was. The tests cover this rule, the capacity limit, and lookups, which answer in the
 * order asked or give no values at all.
 */
#include "ConfigStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace orbatune::tools {
namespace {

using Keys = std::vector<int32_t>;
using Outcome = ConfigStore::SetOutcome;
using LookupOutcome = ConfigStore::LookupOutcome;

// Lists the keys in the order in which the store gives its entries, which is by key and not by
// time of storing.
std::vector<int32_t> keysOf(const ConfigStore& store) {
    std::vector<int32_t> keys;
    for (const ConfigEntry& entry : store.entries())
        keys.push_back(entry.key);
    return keys;
}

TEST(ConfigStoreTest, StoresPairsTaggedWithTheirCodeAndListsThemByKey) {
    ConfigStore store;
    EXPECT_EQ(store.set(7, {30, 10}, {300, 100}), Outcome::kStored);
    // Key 30 is already held, so this call adds one entry, not two: three in all, with 30 now at
    // -3 under code 8.
    EXPECT_EQ(store.set(8, {20, 30}, {200, -3}), Outcome::kStored);
    const std::vector<ConfigEntry> entries = store.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, 10);
    EXPECT_EQ(entries[0].value, 100);
    EXPECT_EQ(entries[0].code, 7);
    EXPECT_EQ(entries[1].key, 20);
    EXPECT_EQ(entries[1].code, 8);
    // Set again: the newer value and the newer call's code.
    EXPECT_EQ(entries[2].key, 30);
    EXPECT_EQ(entries[2].value, -3);
    EXPECT_EQ(entries[2].code, 8);
}

TEST(ConfigStoreTest, AKeyGivenTwiceInOneCallKeepsItsLastValue) {
    ConfigStore store;
    // The three pairs share one key, so the last value, 3, wins and a single entry is used.
    EXPECT_EQ(store.set(1, {5, 5, 5}, {1, 2, 3}), Outcome::kStored);
    const ConfigStore::Lookup found = store.lookup({5});
    EXPECT_EQ(found.values, Keys{3});
    EXPECT_EQ(store.size(), 1u);
}

TEST(ConfigStoreTest, RefusedCallsStoreNothing) {
    struct Case {
        const char* what;
        Keys keys;
        Keys values;
        Outcome expected;
    };
    // The store holds 1, 2 and 3 of a capacity of 4 before each case.
    const Case cases[] = {
            {"more keys than values", {1, 9}, {0}, Outcome::kUnequalLists},
            {"more values than keys", {9}, {0, 0}, Outcome::kUnequalLists},
            {"no keys but values", {}, {0}, Outcome::kUnequalLists},
            {"two new keys, room for one", {8, 9}, {0, 0}, Outcome::kFull},
            {"two new keys among old ones", {1, 8, 2, 9}, {0, 0, 0, 0}, Outcome::kFull},
            {"one new key, room for one", {1, 9}, {-1, -9}, Outcome::kStored},
            {"one new key given twice", {9, 9}, {-9, -9}, Outcome::kStored},
            {"old keys only, many times",
             {1, 2, 3, 1, 2, 3, 1},
             {0, 0, 0, 0, 0, 0, 0},
             Outcome::kStored},
            {"nothing at all", {}, {}, Outcome::kStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store for each case, so that one case's pairs cannot fill the next one's store.
        ConfigStore store(4);
        ASSERT_EQ(store.set(1, {1, 2, 3}, {10, 20, 30}), Outcome::kStored);
        EXPECT_EQ(store.set(2, c.keys, c.values), c.expected);
        if (c.expected != Outcome::kStored) {
            EXPECT_EQ(keysOf(store), (Keys{1, 2, 3}));
            // The values are checked as well as the keys: a refused {1, 8, 2, 9} must not have set
            // key 1 to 0 before it ran out of room.
            EXPECT_EQ(store.lookup({1, 2, 3}).values, (Keys{10, 20, 30}));
        }
        EXPECT_LE(store.size(), store.capacity());
    }
}

TEST(ConfigStoreTest, StaysWithinItsCapacityWhateverIsSent) {
    ConfigStore store(ConfigStore::kDefaultCapacity);
    Keys keys;
    for (int32_t i = 0; i < 10000; ++i)
        keys.push_back(i);
    EXPECT_EQ(store.set(1, keys, keys), Outcome::kFull);
    // Not even the pairs that would have fitted are kept.
    EXPECT_EQ(store.size(), 0u);
    // Cuts the list to exactly the capacity, which is the largest number of new keys an empty
    // store takes.
    keys.resize(ConfigStore::kDefaultCapacity);
    EXPECT_EQ(store.set(1, keys, keys), Outcome::kStored);
    EXPECT_EQ(store.size(), ConfigStore::kDefaultCapacity);
    EXPECT_EQ(store.set(1, {-1}, {-1}), Outcome::kFull);
    // Keys it holds can still be changed when it is full.
    EXPECT_EQ(store.set(2, {0}, {-1}), Outcome::kStored);
    EXPECT_EQ(store.lookup({0}).values, Keys{-1});
}

TEST(ConfigStoreTest, LookupAnswersInRequestOrderOrNamesTheFirstUnknownKey) {
    ConfigStore store;
    ASSERT_EQ(store.set(1, {1, 2, 3}, {10, 20, 30}), Outcome::kStored);

    // A key asked for twice is answered twice, so the values line up with the request by index.
    ConfigStore::Lookup found = store.lookup({3, 1, 3});
    EXPECT_EQ(found.outcome, LookupOutcome::kFound);
    EXPECT_EQ(found.values, (Keys{30, 10, 30}));

    found = store.lookup({});
    EXPECT_EQ(found.outcome, LookupOutcome::kFound);
    EXPECT_TRUE(found.values.empty());

    // Key 1 is known, but its value is not returned: one unknown key empties the whole answer. Of
    // 7 and 8, the first in request order is named.
    found = store.lookup({1, 7, 8});
    EXPECT_EQ(found.outcome, LookupOutcome::kUnknownKey);
    EXPECT_EQ(found.unknownKey, 7);
    EXPECT_TRUE(found.values.empty());
}

TEST(ConfigStoreTest, LookupRefusesMoreKeysThanItAnswers) {
    ConfigStore store;
    ASSERT_EQ(store.set(1, {1}, {10}), Outcome::kStored);
    // The limit counts the keys as sent, repeats included: the store holds one key here, and
    // asking for it once too often is refused.
    EXPECT_EQ(store.lookup(Keys(ConfigStore::kMaxLookupKeys, 1)).outcome, LookupOutcome::kFound);
    const ConfigStore::Lookup refused = store.lookup(Keys(ConfigStore::kMaxLookupKeys + 1, 1));
    EXPECT_EQ(refused.outcome, LookupOutcome::kTooManyKeys);
    EXPECT_TRUE(refused.values.empty());
}

}  // namespace
}  // namespace orbatune::tools
