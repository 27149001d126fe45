// The interface hash is frozen: the hash the library carries must be the one
// checked in beside the frozen definition of version 1. If the definition
// changed, the build derived a different hash and this fails; a new version
// of the interface is the way to change it.
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace orbatune::test {
namespace {

using ::aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;

std::string frozenHash() {
    std::ifstream file(ORBATUNE_FROZEN_HASH_FILE);
    std::string hash;
    file >> hash;
    return hash;
}

TEST(InterfaceHash, LibraryCarriesTheFrozenHash) {
    const std::string frozen = frozenHash();
    ASSERT_EQ(frozen.size(), 40u) << "cannot read " << ORBATUNE_FROZEN_HASH_FILE;
    EXPECT_EQ(ITarvoAidlInterface::hash, frozen)
            << "the definition of version 1 changed; freeze a new version instead";
}

TEST(InterfaceHash, IsFortyLowercaseHexCharacters) {
    const std::string& hash = ITarvoAidlInterface::hash;
    ASSERT_EQ(hash.size(), 40u);
    for (char c : hash) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << hash;
    }
}

}  // namespace
}  // namespace orbatune::test
