/*
 * Checks the mapping between service instance names and socket file names in both directions.
 * socketFileNameFor escapes each byte that may not stand as it is, and a result longer than
 * kMaxSocketFileName becomes a prefix, a '~' and 32 more characters. instanceForSocketFileName
 * goes back, but accepts only spellings that the encoder writes for an uncut name. The tests pin
 * exact spellings, refusals, the boundary between whole and cut names, and the round trip.
 */
#include "transport/socket/InstanceName.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace binder_host::socket {
namespace {

using namespace std::string_literals;

// Every mapped name must be one plain entry of the registry directory.
void expectPlainEntry(const std::string& fileName) {
    EXPECT_FALSE(fileName.empty());
    EXPECT_NE(fileName, ".");
    EXPECT_NE(fileName, "..");
    EXPECT_EQ(fileName.find('/'), std::string::npos) << fileName;
    // A NUL would end the path early once it is handed to the system as a C string, so the file
    // opened would have a shorter name.
    EXPECT_EQ(fileName.find('\0'), std::string::npos);
    EXPECT_LE(fileName.size(), kMaxSocketFileName) << fileName;
}

// A dot is escaped only at the start, so "../etc/passwd" gives "%2E.%2Fetc%2Fpasswd". The '%' is
// itself escaped: "a%2Fb" becomes "a%252Fb" and cannot meet "a/b", which becomes "a%2Fb".
TEST(InstanceName, MapsNamesToPlainEntries) {
    struct Case {
        std::string instance;
        std::string fileName;
    } cases[] = {
            {"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default",
             "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface%2Fdefault"},
            {"plain_name-1", "plain_name-1"},
            {".", "%2E"},
            {"..", "%2E."},
            {"../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
            {"a/../../b", "a%2F..%2F..%2Fb"},
            {"/", "%2F"},
            {".hidden", "%2Ehidden"},
            {"a%2Fb", "a%252Fb"},
            {"sp ace~\xc3\xa9", "sp%20ace%7E%C3%A9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        const std::optional<std::string> fileName = socketFileNameFor(c.instance);
        ASSERT_TRUE(fileName.has_value());
        EXPECT_EQ(*fileName, c.fileName);
        expectPlainEntry(*fileName);
    }
}

TEST(InstanceName, RefusesEmptyAndNulNames) {
    // The s suffix keeps the NUL bytes: "a\0b"s has three characters, where a plain literal would
    // end after the 'a' and pass as a valid name.
    for (const std::string& instance : {""s, "\0"s, "a\0b"s, "name/\0"s}) {
        SCOPED_TRACE(instance.size());
        EXPECT_FALSE(socketFileNameFor(instance).has_value());
    }
}

TEST(InstanceName, CutsLongNamesAndKeepsThemApart) {
    // The first three names share their first 200 bytes, so what tells them apart has to come from
    // the part after the cut.
    const std::string base(200, 'n');
    const std::vector<std::string> longNames = {
            base,
            base + "x",
            base + "y",
            std::string(kMaxSocketFileName + 1, 'a'),
            std::string(kMaxSocketFileName, '/'),  // every byte escaped
            "a" + std::string(100, '/'),
    };
    std::set<std::string> fileNames;
    for (const std::string& instance : longNames) {
        SCOPED_TRACE(instance);
        const std::optional<std::string> fileName = socketFileNameFor(instance);
        ASSERT_TRUE(fileName.has_value());
        expectPlainEntry(*fileName);
        // A '~' in an instance is written as "%7E", so the first bare one is the mark of the cut.
        const size_t mark = fileName->find('~');
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ(fileName->size() - mark - 1, 32u);
        // A cut never splits an escape.
        const std::string prefix = fileName->substr(0, mark);
        // An escape takes three characters. With the prefix "a%2" the '%' is at 1, and 1 + 3
        // exceeds the size of 3, so the check fails.
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (prefix[i] == '%') {
                EXPECT_LE(i + 3, prefix.size());
            }
        }
        EXPECT_EQ(socketFileNameFor(instance), fileName) << "mapping must be stable";
        fileNames.insert(*fileName);
    }
    // The set drops duplicates, so equal sizes mean that no two names share a file.
    EXPECT_EQ(fileNames.size(), longNames.size());
}

TEST(InstanceName, TheLongestUncutNameStaysUncut) {
    const std::string fits(kMaxSocketFileName, 'k');
    EXPECT_EQ(socketFileNameFor(fits), fits);
    // The limit counts encoded bytes: the '/' grows to three, which brings the result to exactly
    // kMaxSocketFileName, and it stays whole.
    const std::string escapedFits = std::string(kMaxSocketFileName - 3, 'k') + "/";
    EXPECT_EQ(socketFileNameFor(escapedFits), std::string(kMaxSocketFileName - 3, 'k') + "%2F");
}

TEST(InstanceName, DecodesOnlyItsOwnSpelling) {
    struct Case {
        const char* fileName;
        std::optional<std::string> instance;
    };
    // Decoding is strict so that each instance has one file name. "%2E%2E" would read as "..", but
    // the encoder writes "%2E." for that, so it is refused.
    const Case cases[] = {
            {"vendor.zorvik.hardware.orbatune.ITarvoAidlInterface%2Fdefault",
             "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/default"},
            {"plain_name-1", "plain_name-1"},
            {"%2Ehidden", ".hidden"},
            {"%2E.", ".."},  // a later '.' stands as it is
            {"a.b", "a.b"},
            {"%20%7E%FF", " ~\xff"s},
            // Not what the encoding writes for any name.
            {"", std::nullopt},
            {".", std::nullopt},
            {"..", std::nullopt},
            {".hidden", std::nullopt},
            {"%2E%2E", std::nullopt},  // the second '.' stands as it is
            {"a%2fb", std::nullopt},   // lower-case escape
            {"%41", std::nullopt},     // escape of a byte that stands as it is
            {"a%2", std::nullopt},     // escape cut short
            {"a%", std::nullopt},
            {"a%G0", std::nullopt},
            {"%00", std::nullopt},  // NUL is no instance byte
            {"a b", std::nullopt},  // a byte that must be escaped
            {"svc%2Fdefault#lock", std::nullopt},
            {"long%2Fname~0123456789ABCDEF0123456789ABCDEF", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("file name '") + c.fileName + "'");
        EXPECT_EQ(instanceForSocketFileName(c.fileName), c.instance);
    }
}

TEST(InstanceName, DecodingUndoesEveryUncutEncoding) {
    std::vector<std::string> names = {"a", ".a", "a.", "with/slash", "\x01\x7f\x80\xff"s};
    std::string everyByte;
    // Starts at 1 because a name with a NUL has no encoding to undo.
    for (int byte = 1; byte < 256; ++byte)
        everyByte.push_back(static_cast<char>(byte));
    // Twenty bytes grow to at most 60 when all are escaped, which keeps each piece uncut. The 255
    // bytes make 13 pieces, the last with 15 bytes.
    for (size_t i = 0; i < everyByte.size(); i += 20)
        names.push_back(everyByte.substr(i, 20));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::optional<std::string> fileName = socketFileNameFor(name);
        ASSERT_TRUE(fileName);
        ASSERT_LE(fileName->size(), kMaxSocketFileName);
        EXPECT_EQ(instanceForSocketFileName(*fileName), name);
    }
    // A cut name keeps no way back.
    EXPECT_EQ(instanceForSocketFileName(*socketFileNameFor(std::string(300, 'q'))), std::nullopt);
}

}  // namespace
}  // namespace binder_host::socket
