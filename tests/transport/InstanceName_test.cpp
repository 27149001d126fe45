#include "transport/socket/InstanceName.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(fileName.find('\0'), std::string::npos);
    EXPECT_LE(fileName.size(), kMaxSocketFileName) << fileName;
}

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
    for (const std::string& instance : {""s, "\0"s, "a\0b"s, "name/\0"s}) {
        SCOPED_TRACE(instance.size());
        EXPECT_FALSE(socketFileNameFor(instance).has_value());
    }
}

TEST(InstanceName, CutsLongNamesAndKeepsThemApart) {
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
        const size_t mark = fileName->find('~');
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ(fileName->size() - mark - 1, 32u);
        // A cut never splits an escape.
        const std::string prefix = fileName->substr(0, mark);
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (prefix[i] == '%') {
                EXPECT_LE(i + 3, prefix.size());
            }
        }
        EXPECT_EQ(socketFileNameFor(instance), fileName) << "mapping must be stable";
        fileNames.insert(*fileName);
    }
    EXPECT_EQ(fileNames.size(), longNames.size());
}

TEST(InstanceName, TheLongestUncutNameStaysUncut) {
    const std::string fits(kMaxSocketFileName, 'k');
    EXPECT_EQ(socketFileNameFor(fits), fits);
    const std::string escapedFits = std::string(kMaxSocketFileName - 3, 'k') + "/";
    EXPECT_EQ(socketFileNameFor(escapedFits), std::string(kMaxSocketFileName - 3, 'k') + "%2F");
}

}  // namespace
}  // namespace binder_host::socket
