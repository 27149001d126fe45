// Builds parcels word by word and reads words back, so that tests state a
// record's body as the int32 words a peer would send.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbatune::test {

// A parcel holding `words`, positioned at 0.
inline ndk::ScopedAParcel parcelOfWords(const std::vector<int32_t>& words) {
    ndk::ScopedAParcel parcel(AParcel_create());
    EXPECT_NE(parcel.get(), nullptr);
    for (int32_t word : words)
        EXPECT_EQ(AParcel_writeInt32(parcel.get(), word), STATUS_OK);
    EXPECT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    return parcel;
}

// `count` words from `position` on; the data position is restored.
inline std::vector<int32_t> wordsAt(const AParcel* parcel, int32_t position, std::size_t count) {
    const int32_t saved = AParcel_getDataPosition(parcel);
    EXPECT_EQ(AParcel_setDataPosition(parcel, position), STATUS_OK);
    std::vector<int32_t> words(count);
    for (int32_t& word : words)
        EXPECT_EQ(AParcel_readInt32(parcel, &word), STATUS_OK);
    EXPECT_EQ(AParcel_setDataPosition(parcel, saved), STATUS_OK);
    return words;
}

// `count` zero words, to put a body at a position other than 0.
inline std::vector<int32_t> filler(std::size_t count) {
    return std::vector<int32_t>(count, 0);
}

inline std::vector<int32_t> concat(std::vector<int32_t> head, const std::vector<int32_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace orbatune::test
