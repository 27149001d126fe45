// The example service's configuration: int32 keys with int32 values, each
// tagged with the code of the call that stored it.
//
// Clients choose how many keys they send, so the store holds at most
// `capacity` keys and answers at most kMaxLookupKeys keys per lookup; a call
// that would go beyond either is refused whole. Not thread-safe: the service
// holds its own lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orbatune::tools {

struct ConfigEntry {
    int32_t key = 0;
    int32_t value = 0;
    int32_t code = 0;  // the code of the call that stored the value
};

class ConfigStore {
  public:
    static constexpr size_t kDefaultCapacity = 256;
    static constexpr size_t kMaxLookupKeys = 1024;

    enum class SetOutcome {
        kStored,
        kUnequalLists,  // keys and values differ in length; nothing stored
        kFull,          // the new keys would exceed the capacity; nothing stored
    };

    enum class LookupOutcome {
        kFound,        // `values` holds one value per requested key, in order
        kUnknownKey,   // `unknownKey` is the first requested key not stored
        kTooManyKeys,  // more than kMaxLookupKeys keys requested
    };

    struct Lookup {
        LookupOutcome outcome = LookupOutcome::kFound;
        std::vector<int32_t> values;
        int32_t unknownKey = 0;
    };

    explicit ConfigStore(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Stores keys[i] = values[i] for every i, all or nothing. A key given
    // twice keeps its last value.
    SetOutcome set(int32_t code, const std::vector<int32_t>& keys,
                   const std::vector<int32_t>& values);

    Lookup lookup(const std::vector<int32_t>& keys) const;

    // Every entry, by ascending key.
    std::vector<ConfigEntry> entries() const;

    size_t size() const { return entries_.size(); }
    size_t capacity() const { return capacity_; }

  private:
    struct Stored {
        int32_t value;
        int32_t code;
    };

    size_t capacity_;
    std::map<int32_t, Stored> entries_;
};

}  // namespace orbatune::tools
