// ConfigReader against FakeTarvoService through a real proxy: the calls
// cross the runtime (parcels, a connection inside the process, the stub's
// dispatch), so the client sees failures exactly as from a remote service.
#include <aidl/vendor/zorvik/hardware/orbatune/testing/FakeTarvoService.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ConfigReader.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::FakeAnswer;
using aidl::vendor::zorvik::hardware::orbatune::FakeTarvoService;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using Operation = FakeTarvoService::Operation;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Generous: the runtime's threads may be slow to run on a loaded machine.
constexpr std::chrono::milliseconds kPatience = 30s;

ConfigsAidl configsOf(std::vector<int32_t> values) {
    ConfigsAidl configs;
    configs.values = std::move(values);
    return configs;
}

class ConfigReaderWithFake : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = ndk::SharedRefBase::make<FakeTarvoService>();
        auto client = fake->newLoopbackClient();
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(client->isRemote());
        reader = std::make_unique<ConfigReader>(client);
    }

    std::shared_ptr<FakeTarvoService> fake;
    std::unique_ptr<ConfigReader> reader;
};

TEST_F(ConfigReaderWithFake, ScriptedAnswersComeInOrderThenTheDefault) {
    fake->enqueue(Operation::kTarvoGetConfig,
                  FakeAnswer::configs(StatusAidl{}, configsOf({10, 20})));
    fake->enqueue(Operation::kTarvoGetConfig, FakeAnswer::serviceSpecificError(1, "no such key"));
    fake->enqueue(Operation::kTarvoGetConfig, FakeAnswer::transportFailure(STATUS_DEAD_OBJECT));
    fake->enqueue(Operation::kTarvoGetConfig,
                  FakeAnswer::transportFailure(STATUS_UNKNOWN_TRANSACTION));
    fake->enqueue(Operation::kTarvoGetConfig, FakeAnswer::exception(EX_ILLEGAL_STATE, "busy"));
    fake->setDefault(Operation::kTarvoGetConfig, FakeAnswer::configs(StatusAidl{}, configsOf({7})));

    const struct {
        const char* what;
        ConfigReader::Outcome expected;
        std::vector<int32_t> values;
    } expected[] = {
            {"ok", ConfigReader::Outcome::kOk, {10, 20}},
            {"service-specific error", ConfigReader::Outcome::kUnknownKey, {}},
            {"dead object", ConfigReader::Outcome::kServiceGone, {}},
            {"unknown transaction", ConfigReader::Outcome::kFailed, {}},
            {"exception", ConfigReader::Outcome::kFailed, {}},
            {"the default, too few values", ConfigReader::Outcome::kFailed, {}},
            {"the default again", ConfigReader::Outcome::kFailed, {}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.what);
        const ConfigReader::Result result = reader->read({1, 2});
        EXPECT_EQ(result.outcome, e.expected) << result.error;
        EXPECT_EQ(result.values, e.values);
    }
    EXPECT_EQ(reader->read({3}).values, std::vector<int32_t>{7});

    // Every call reached the fake, with the keys the reader was given.
    const auto calls = fake->callsOf(Operation::kTarvoGetConfig);
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_THAT(calls.front().keys, ElementsAre(1, 2));
    EXPECT_THAT(calls.back().keys, ElementsAre(3));
}

TEST_F(ConfigReaderWithFake, ADelayedAnswerStillArrives) {
    fake->enqueue(Operation::kTarvoGetConfig,
                  FakeAnswer::configs(StatusAidl{}, configsOf({5})).after(200ms));
    const auto start = std::chrono::steady_clock::now();
    const ConfigReader::Result result = reader->read({1});
    EXPECT_EQ(result.outcome, ConfigReader::Outcome::kOk) << result.error;
    EXPECT_EQ(result.values, std::vector<int32_t>{5});
    // Only the lower bound: a loaded machine may take any time longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST_F(ConfigReaderWithFake, OneWayEventsAreRecordedWhenTheyArrive) {
    EXPECT_TRUE(reader->report(3, "first"));
    EXPECT_TRUE(reader->report(4, "second"));
    // A one-way call returns once sent: wait for the fake to get both.
    ASSERT_TRUE(fake->waitForCalls(2, kPatience));
    // One-way calls may be served on different threads, in either order.
    std::vector<std::string> texts;
    for (const FakeTarvoService::Call& call : fake->callsOf(Operation::kTarvoEvent)) {
        texts.push_back(std::to_string(call.code) + " " + call.text);
    }
    EXPECT_THAT(texts, UnorderedElementsAre("3 first", "4 second"));
}

// The fake itself is the client's object too: calls are plain C++ calls,
// and a scripted failure is returned as it is.
TEST(ConfigReaderWithLocalFake, SeesTheScriptedStatusDirectly) {
    const auto fake = ndk::SharedRefBase::make<FakeTarvoService>();
    fake->setDefault(Operation::kTarvoEvent, FakeAnswer::transportFailure(STATUS_DEAD_OBJECT));
    ConfigReader reader(fake);
    EXPECT_FALSE(reader.report(1, "lost"));
    ASSERT_EQ(fake->calls().size(), 1u);
    EXPECT_EQ(fake->calls()[0].text, "lost");
}

}  // namespace
