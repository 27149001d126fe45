/*
 * Stores and answers int32 settings in one ordered map, checking a whole call against the limits
 * before it changes anything, so a refused set leaves the map as it was.
 */
#include "ConfigStore.h"

#include <algorithm>

namespace orbatune::tools {

ConfigStore::SetOutcome ConfigStore::set(int32_t code, const std::vector<int32_t>& keys,
                                         const std::vector<int32_t>& values) {
    if (keys.size() != values.size()) return SetOutcome::kUnequalLists;
    // Counting the distinct new keys first keeps the call all or nothing.
    std::vector<int32_t> distinct(keys);
    std::sort(distinct.begin(), distinct.end());
    // std::unique needs the sorted order. For keys {5, 5, 9} with 5 already stored, `distinct`
    // becomes {5, 9} and only 9 counts as new.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    size_t newKeys = 0;
    for (int32_t key : distinct) {
        if (entries_.count(key) == 0) ++newKeys;
    }
    // The subtraction cannot wrap, since this check is what keeps the entry count within
    // capacity_.
    if (newKeys > capacity_ - entries_.size()) return SetOutcome::kFull;
    for (size_t i = 0; i < keys.size(); ++i)
        entries_[keys[i]] = Stored{values[i], code};
    return SetOutcome::kStored;
}

ConfigStore::Lookup ConfigStore::lookup(const std::vector<int32_t>& keys) const {
    Lookup result;
    if (keys.size() > kMaxLookupKeys) {
        result.outcome = LookupOutcome::kTooManyKeys;
        return result;
    }
    result.values.reserve(keys.size());
    for (int32_t key : keys) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            result.outcome = LookupOutcome::kUnknownKey;
            result.unknownKey = key;
            // Values gathered before the missing key are dropped, so a failed lookup returns none.
            result.values.clear();
            return result;
        }
        result.values.push_back(found->second.value);
    }
    return result;
}

std::vector<ConfigEntry> ConfigStore::entries() const {
    std::vector<ConfigEntry> out;
    out.reserve(entries_.size());
    for (const auto& [key, stored] : entries_)
        out.push_back({key, stored.value, stored.code});
    return out;
}

}  // namespace orbatune::tools
