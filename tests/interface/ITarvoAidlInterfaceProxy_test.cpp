// The client side: the proxy against a foreign binder that serves scripted
// replies byte by byte, the proxy against a service of this library, and the
// lookup from binders and parcels to interface objects. No default
// implementation is ever installed in this program.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TarvoTestDoubles.h"

namespace orbatune::test {
namespace {

// Both flag sets are compared for equality with what was sent, so a call that carried one extra
// bit would fail the request test just as one without FLAG_ONEWAY would.
constexpr binder_flags_t kOneWay = FLAG_PRIVATE_VENDOR | FLAG_ONEWAY;
constexpr binder_flags_t kTwoWay = FLAG_PRIVATE_VENDOR;

// More bytes than a parcel can hold.
constexpr size_t kTooManyBytes = 16 * 1024 * 1024 + 1;

// Values the caller's out records hold before a call, so that an untouched
// record can be told from one that was read.
StatusAidl statusBefore() {
    StatusAidl status;
    status.code = 777;
    return status;
}

// Three sevens match none of the lists the replies in this program serve, so a list that was
// cleared, shortened or replaced shows up when it is compared with this one.
ConfigsAidl configsBefore() {
    ConfigsAidl configs;
    configs.values = {7, 7, 7};
    return configs;
}

// Reads what is left of a request as int32 words.
std::vector<int32_t> remainingWords(const AParcel* request) {
    // Reading starts at the parcel's current position, so a caller may first take off leading
    // arguments with typed reads. It ends at the first read that fails, which means a tail shorter
    // than four bytes does not show in the result. A list {4, 5, 6} comes out as 3, 4, 5, 6, the
    // count first.
    std::vector<int32_t> words;
    int32_t word = 0;
    while (AParcel_readInt32(request, &word) == STATUS_OK)
        words.push_back(word);
    return words;
}

// Fixture around one foreign binder whose answers a test swaps as it goes. The proxy made in SetUp
// serves a whole test and keeps a version or hash once it has learned it, so cases that need an
// empty cache take a proxy from freshProxy instead.
class InterfaceProxy : public ::testing::Test {
  protected:
    void SetUp() override { proxy = foreign.proxy(); }

    // A new proxy, its caches empty, on the foreign binder, which answers
    // with `script` from now on; the log starts afresh.
    std::shared_ptr<BpTarvoAidlInterface> freshProxy(ScriptedBinder::Script script) {
        // The script is replaced and the log emptied together, so a case can compare absolute
        // transaction counts whatever earlier cases of the same test have sent.
        foreign.answer(std::move(script));
        log.clear();
        return foreign.proxy();
    }

    // Declared before the proxy and therefore destroyed after it, since members go in reverse
    // order of declaration.
    ScriptedBinder foreign;
    std::shared_ptr<BpTarvoAidlInterface> proxy;
    TransactionLog log;
};

// Several tests expect STATUS_UNKNOWN_TRANSACTION to reach the caller as it is. An installed
// default implementation would be asked for the answer instead, so this test guards the ground the
// others stand on.
TEST_F(InterfaceProxy, NoDefaultImplementationIsInstalled) {
    EXPECT_EQ(ITarvoAidlInterface::getDefaultImpl(), nullptr);
}

// A request is seen from two sides: the script decodes the parcel while the transaction runs, and
// the log afterwards gives the binder, the code and the flags. The script is not passed the flags,
// so it takes the log to tell a one-way call from a two-way one.
TEST_F(InterfaceProxy, RequestsCarryCodeFlagsAndArgumentsInOrder) {
    struct Case {
        const char* name;
        // Held as a function so that the call runs inside the loop, once the script for its case
        // is in place.
        std::function<ScopedAStatus()> call;
        transaction_code_t code;
        binder_flags_t flags;
        // Decodes the request as the foreign side sees it.
        std::function<void(const AParcel*)> check;
    };
    const Case cases[] = {
            {"tarvoEvent",
             [this] {
                 return proxy->tarvoEvent(-3, "mode", {10, 20});
             },
             kEvent, kOneWay,
             [](const AParcel* request) {
                 int32_t code = 0;
                 std::string text;
                 std::vector<int32_t> params;
                 // The order of these typed reads is part of the check: the number, the text and
                 // the list must lie in the parcel in the order of the method's parameters, or a
                 // read fails or yields another value.
                 EXPECT_EQ(AParcel_readInt32(request, &code), STATUS_OK);
                 EXPECT_EQ(::ndk::AParcel_readString(request, &text), STATUS_OK);
                 EXPECT_EQ(::ndk::AParcel_readVector(request, &params), STATUS_OK);
                 EXPECT_EQ(code, -3);
                 EXPECT_EQ(text, "mode");
                 EXPECT_EQ(params, (std::vector<int32_t>{10, 20}));
                 // Position equal to size means that nothing follows the last argument. The other
                 // cases get the same assurance from remainingWords, which would return any extra
                 // word.
                 EXPECT_EQ(AParcel_getDataPosition(request), AParcel_getDataSize(request));
             }},
            {"tarvoEvent, empty text and list", [this] { return proxy->tarvoEvent(0, "", {}); },
             kEvent, kOneWay,
             [](const AParcel* request) {
                 int32_t code = -1;
                 // The preset is not empty, so the comparison with "" below holds only if the read
                 // really wrote to the string. The number before it is read just to move the
                 // position on.
                 std::string text = "x";
                 EXPECT_EQ(AParcel_readInt32(request, &code), STATUS_OK);
                 EXPECT_EQ(::ndk::AParcel_readString(request, &text), STATUS_OK);
                 EXPECT_EQ(text, "");
                 // An empty list is count 0, never the null marker.
                 EXPECT_EQ(remainingWords(request), (std::vector<int32_t>{0}));
             }},
            {"tarvoGetConfig",
             [this] {
                 // The out records stay with the caller: the request holds the list alone, as
                 // count 3 and then 4, 5, 6. Neither record adds a word, not even a null marker.
                 StatusAidl status;
                 ConfigsAidl configs;
                 return proxy->tarvoGetConfig({4, 5, 6}, &status, &configs);
             },
             kGetConfig, kTwoWay,
             [](const AParcel* request) {
                 EXPECT_EQ(remainingWords(request), (std::vector<int32_t>{3, 4, 5, 6}));
             }},
            {"tarvoSetConfig", [this] { return proxy->tarvoSetConfig(8, {1}, {}); }, kSetConfig,
             kOneWay,
             [](const AParcel* request) {
                 // Word by word: the number 8, then the list {1} as count 1 and element 1, then
                 // the empty list as count 0. The two lists differ, so swapping them would give 8,
                 // 0, 1, 1 and fail.
                 EXPECT_EQ(remainingWords(request), (std::vector<int32_t>{8, 1, 1, 0}));
             }},
            {"getInterfaceVersion",
             [this] {
                 // The version itself is of no interest here, as the script refuses the call. The
                 // request must have no words after the point where the script starts to read.
                 int32_t version = 0;
                 return proxy->getInterfaceVersion(&version);
             },
             kVersion, kTwoWay,
             [](const AParcel* request) { EXPECT_TRUE(remainingWords(request).empty()); }},
            {"getInterfaceHash",
             [this] {
                 std::string hash;
                 return proxy->getInterfaceHash(&hash);
             },
             kHash, kTwoWay,
             [](const AParcel* request) { EXPECT_TRUE(remainingWords(request).empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Expectations inside the script count for nothing if the script does not run. This flag
        // turns a call that ended before it reached the foreign side into a failure.
        bool checked = false;
        // The script refers to c and checked by reference, so it is good for this pass only. The
        // next pass installs its own before it makes a call, and that order has to stay.
        foreign.answer([&](transaction_code_t code, const AParcel* request, AParcel*) {
            EXPECT_EQ(code, c.code);
            c.check(request);
            checked = true;
            // Refused, so that no reply needs to be read and no cache fills.
            return STATUS_UNKNOWN_TRANSACTION;
        });
        log.clear();
        ScopedAStatus status = c.call();
        EXPECT_TRUE(checked);
        EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
        const std::vector<TransactionLog::Entry> sent = log.entries();
        // Fatal on purpose: the lines below index the first entry, which must exist. A count of
        // two would mean that the proxy had sent the request again after the refusal.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].binder, foreign.binder().get());
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].flags, c.flags);
    }
}

// The script writes no reply, not even a status header, and the accepted calls still end well. So
// a one-way call takes its status from the transaction's result alone, whereas tarvoGetConfig
// turns the same empty reply into STATUS_NOT_ENOUGH_DATA.
TEST_F(InterfaceProxy, OneWayCallEndsWithTheTransactResult) {
    struct Case {
        const char* name;
        binder_status_t served;
    };
    const Case cases[] = {
            {"accepted", STATUS_OK},
            {"dead", STATUS_DEAD_OBJECT},
            {"unknown, no default implementation", STATUS_UNKNOWN_TRANSACTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        foreign.answer([&](transaction_code_t, const AParcel*, AParcel*) { return c.served; });
        ScopedAStatus event = proxy->tarvoEvent(1, "a", {});
        ScopedAStatus set = proxy->tarvoSetConfig(1, {}, {});
        // The loop goes over pointers because ScopedAStatus can be moved but not copied, and a
        // braced list of the objects themselves would need copies.
        for (const ScopedAStatus* status : {&event, &set}) {
            EXPECT_EQ(status->isOk(), c.served == STATUS_OK);
            EXPECT_EQ(status->getStatus(), c.served);
        }
    }
}

// A reply of tarvoGetConfig and what the proxy makes of it.
struct GetConfigReply {
    // Shown by SCOPED_TRACE when a row fails, as all rows run in one test.
    const char* name;
    // Writes the reply; its result is the transaction's result.
    std::function<binder_status_t(AParcel*)> serve;
    // The status the caller gets.
    binder_exception_t exception;
    // Compared with getStatus(). It differs from STATUS_OK just in the rows with
    // EX_TRANSACTION_FAILED; an exception that the service itself reported arrives in a sound
    // transaction and leaves it at STATUS_OK.
    binder_status_t transportCode;
    // Zero in every row but the one with EX_SERVICE_SPECIFIC.
    int32_t serviceSpecific;
    // Compared as a C string, where null and "" are different, so "" asks for a message that is
    // present and empty.
    const char* message;
    // The caller's records afterwards.
    StatusAidl status;
    // The proxy fills the records one after the other and does not roll back, so a row may expect
    // a new status next to the old configs.
    ConfigsAidl configs;
};

// Builds the expected record of a row in one expression, as configsOf does for the list.
StatusAidl statusOf(int32_t code) {
    StatusAidl status;
    status.code = code;
    return status;
}

ConfigsAidl configsOf(std::vector<int32_t> values) {
    ConfigsAidl configs;
    configs.values = std::move(values);
    return configs;
}

// After the header each record is a present-marker, a size in bytes that counts its own word, and
// the fields. The first row reads as marker 1, size 8 (size word and code), code 42, then marker
// 1, size 16 (size word, count and two elements), count 2, elements -1 and 6. The rows after it
// bend one part of this layout at a time.
const GetConfigReply kGetConfigReplies[] = {
        {"both records",
         [](AParcel* p) {
             writeOkHeader(p);
             writeInt32s(p, {1, 8, 42, 1, 16, 2, -1, 6});
             return STATUS_OK;
         },
         EX_NONE, STATUS_OK, 0, "", statusOf(42), configsOf({-1, 6})},
        {"present-marker 2 counts as present",
         [](AParcel* p) {
             writeOkHeader(p);
             // The marker is tested against zero and not against 1. Size 8 for the second record
             // covers the size word and a count of 0, which gives an empty list in place of the
             // three sevens.
             writeInt32s(p, {2, 8, 5, 2, 8, 0});
             return STATUS_OK;
         },
         EX_NONE, STATUS_OK, 0, "", statusOf(5), configsOf({})},
        {"status marked absent",
         [](AParcel* p) {
             writeOkHeader(p);
             // The words after the zero marker form a sound configs record with an empty list. The
             // caller's list must keep its old values all the same, which shows that reading stops
             // at the missing status.
             writeInt32s(p, {0, 1, 8, 0});
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL, 0, "", statusBefore(), configsBefore()},
        {"configs marked absent",
         [](AParcel* p) {
             writeOkHeader(p);
             // Status was complete before the zero marker for configs came up, so the caller keeps
             // code 5 although the call as a whole fails.
             writeInt32s(p, {1, 8, 5, 0});
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL, 0, "", statusOf(5), configsBefore()},
        {"exception",
         [](AParcel* p) {
             writeHeader(p, ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "denied"));
             // Anything after an error header must not be read.
             writeInt32s(p, {1, 8, 5, 1, 8, 0});
             return STATUS_OK;
         },
         EX_SECURITY, STATUS_OK, 0, "denied", statusBefore(), configsBefore()},
        {"service-specific error",
         [](AParcel* p) {
             // The service's own number, -31, travels in its own field; it must not turn up as the
             // transport status.
             writeHeader(p, ScopedAStatus::fromServiceSpecificErrorWithMessage(-31, "hot"));
             return STATUS_OK;
         },
         EX_SERVICE_SPECIFIC, STATUS_OK, -31, "hot", statusBefore(), configsBefore()},
        {"unknown transaction, no default implementation",
         [](AParcel*) { return STATUS_UNKNOWN_TRANSACTION; }, EX_TRANSACTION_FAILED,
         STATUS_UNKNOWN_TRANSACTION, 0, "", statusBefore(), configsBefore()},
        {"transaction failed", [](AParcel*) { return STATUS_DEAD_OBJECT; }, EX_TRANSACTION_FAILED,
         STATUS_DEAD_OBJECT, 0, "", statusBefore(), configsBefore()},
        {"empty reply", [](AParcel*) { return STATUS_OK; }, EX_TRANSACTION_FAILED,
         STATUS_NOT_ENOUGH_DATA, 0, "", statusBefore(), configsBefore()},
        {"header alone",
         [](AParcel* p) {
             // The status is read and is fine; the failure comes from the first present-marker,
             // which is not there.
             writeOkHeader(p);
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_NOT_ENOUGH_DATA, 0, "", statusBefore(), configsBefore()},
        {"status body cut short",
         [](AParcel* p) {
             writeOkHeader(p);
             // Size 8 promises four bytes after the size word, and none are left. The caller's
             // code stays at 777.
             writeInt32s(p, {1, 8});
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_NOT_ENOUGH_DATA, 0, "", statusBefore(), configsBefore()},
        {"status body with a bad size",
         [](AParcel* p) {
             writeOkHeader(p);
             // A size of 3 is less than the four bytes of the size word itself, so it is rejected
             // as a bad value and not as missing data, although enough words follow.
             writeInt32s(p, {1, 3, 5, 1, 8, 0});
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_BAD_VALUE, 0, "", statusBefore(), configsBefore()},
        {"reply ends before configs",
         [](AParcel* p) {
             writeOkHeader(p);
             // Here the data ends exactly between the two records: code 5 is taken over, and the
             // marker for configs is what cannot be read.
             writeInt32s(p, {1, 8, 5});
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_NOT_ENOUGH_DATA, 0, "", statusOf(5), configsBefore()},
        {"configs holds a null list",
         [](AParcel* p) {
             writeOkHeader(p);
             // The record is marked present and its size is right, but the count of -1 stands for
             // a null list. The field cannot be null, so the read fails and the old list stays.
             writeInt32s(p, {1, 8, 5, 1, 8, -1});
             return STATUS_OK;
         },
         EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL, 0, "", statusOf(5), configsBefore()},
};

// All rows go through the same proxy, which works because a tarvoGetConfig reply is not cached; a
// stored answer would make the second row fail.
TEST_F(InterfaceProxy, GetConfigReadsEveryReplyLayout) {
    for (const GetConfigReply& c : kGetConfigReplies) {
        SCOPED_TRACE(c.name);
        foreign.answer(
                [&](transaction_code_t, const AParcel*, AParcel* reply) { return c.serve(reply); });
        // The records are set anew for each row, otherwise a value left by one row could pass for
        // the result of the next.
        StatusAidl status = statusBefore();
        ConfigsAidl configs = configsBefore();
        ScopedAStatus result = proxy->tarvoGetConfig({1}, &status, &configs);
        EXPECT_EQ(result.isOk(), c.exception == EX_NONE);
        EXPECT_EQ(result.getExceptionCode(), c.exception);
        EXPECT_EQ(result.getStatus(), c.transportCode);
        EXPECT_EQ(result.getServiceSpecificError(), c.serviceSpecific);
        EXPECT_STREQ(result.getMessage(), c.message);
        // The records are compared after failures as well, as the rows also lay down how far a
        // failed call has changed them.
        EXPECT_EQ(status.code, c.status.code);
        EXPECT_EQ(configs.values, c.configs.values);
    }
}

// The oversized argument sits in a different place in each call: in the middle, alone, and last
// after two good ones. Wherever the write fails, the proxy has to give up before the transaction.
TEST_F(InterfaceProxy, ArgumentThatCannotBeWrittenSendsNothing) {
    const std::string longText(kTooManyBytes, 'x');
    // The division gives 4194304 elements, or 16777216 bytes, one byte short of kTooManyBytes. The
    // count word written in front of them adds four more and takes the list over that size.
    const std::vector<int32_t> longList(kTooManyBytes / 4);
    StatusAidl status = statusBefore();
    ConfigsAidl configs = configsBefore();
    const ScopedAStatus results[] = {
            proxy->tarvoEvent(1, longText, {}),
            proxy->tarvoGetConfig(longList, &status, &configs),
            proxy->tarvoSetConfig(1, {}, longList),
    };
    for (const ScopedAStatus& result : results) {
        EXPECT_EQ(result.getStatus(), STATUS_NO_MEMORY);
    }
    // The log and the foreign binder are both asked, so neither a refused nor a delivered
    // transaction could slip by.
    EXPECT_EQ(log.count(), 0u);
    EXPECT_TRUE(foreign.received().empty());
    EXPECT_EQ(status.code, 777);
    EXPECT_EQ(configs.values, configsBefore().values);
}

TEST_F(InterfaceProxy, PrepareThatFailsSendsNothing) {
    // A proxy on no binder: the runtime cannot prepare a request.
    auto orphan = SharedRefBase::make<BpTarvoAidlInterface>(SpAIBinder());
    // The runtime's own answer for a null binder is fetched first and used as the expected value,
    // so the test does not fix a particular error code. What it demands is that the proxy hands
    // that code on unchanged.
    ScopedAParcel probe;
    const binder_status_t refused = AIBinder_prepareTransaction(nullptr, probe.getR());
    // If the runtime accepted a null binder, the comparisons below would be against STATUS_OK and
    // prove nothing.
    ASSERT_NE(refused, STATUS_OK);

    StatusAidl status = statusBefore();
    ConfigsAidl configs = configsBefore();
    // A start value that no reply supplied, checked at the end: a failed version query must leave
    // the caller's variable alone, and the same goes for the hash.
    int32_t version = 3;
    std::string hash = "kept";
    EXPECT_EQ(orphan->tarvoEvent(1, "", {}).getStatus(), refused);
    EXPECT_EQ(orphan->tarvoGetConfig({}, &status, &configs).getStatus(), refused);
    EXPECT_EQ(orphan->tarvoSetConfig(1, {}, {}).getStatus(), refused);
    EXPECT_EQ(orphan->getInterfaceVersion(&version).getStatus(), refused);
    EXPECT_EQ(orphan->getInterfaceHash(&hash).getStatus(), refused);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(status.code, 777);
    EXPECT_EQ(configs.values, configsBefore().values);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(hash, "kept");
}

// Serves getInterfaceVersion with `version`, or with `served` as the
// transaction's result when it is not STATUS_OK.
ScriptedBinder::Script versionReply(int32_t version, binder_status_t served = STATUS_OK) {
    // Captures by value, because the script outlives this function's parameters. The return type
    // is spelled out since binder_status_t and the enumerator STATUS_OK are different types, and a
    // lambda cannot deduce one result from both.
    return [=](transaction_code_t, const AParcel*, AParcel* reply) -> binder_status_t {
        if (served != STATUS_OK) return served;
        writeOkHeader(reply);
        writeInt32s(reply, {version});
        return STATUS_OK;
    };
}

TEST_F(InterfaceProxy, VersionIsAskedOnceThenCached) {
    foreign.answer(versionReply(5));
    for (int i = 0; i < 3; ++i) {
        // Set to 0 on every pass, so the second and third pass also prove that a cached answer is
        // written to the caller's variable.
        int32_t version = 0;
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_EQ(version, 5);
    }
    EXPECT_EQ(log.count(kVersion), 1u);
    // Another proxy on the same binder keeps a cache of its own.
    int32_t version = 0;
    // A cache shared between proxies would leave the count at 1; the second transaction shows that
    // the new proxy had to ask for itself.
    EXPECT_TRUE(foreign.proxy()->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(log.count(kVersion), 2u);
}

// The cache may be filled by a real answer alone. The value -1 is the awkward case: the caller
// gets it with an ok status, yet it also marks an empty cache, so the next call asks again.
TEST_F(InterfaceProxy, VersionThatIsNotLearnedIsAskedAgain) {
    struct Case {
        const char* name;
        ScriptedBinder::Script script;
        bool ok;
        // For "error status" this is STATUS_OK while ok is false: the exception came from the
        // service and the transaction itself went through.
        binder_status_t code;
        // What the caller's variable holds afterwards; 99 is its start value and means that the
        // proxy did not write to it.
        int32_t version;
    };
    const Case cases[] = {
            {"answer -1", versionReply(-1), true, STATUS_OK, -1},
            {"unknown transaction", versionReply(0, STATUS_UNKNOWN_TRANSACTION), false,
             STATUS_UNKNOWN_TRANSACTION, 99},
            {"error status",
             [](transaction_code_t, const AParcel*, AParcel* reply) {
                 writeHeader(reply, ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION));
                 // A version placed behind the error header. If the proxy read it, the caller
                 // would see 4 in place of 99, and the second call might not send anything.
                 writeInt32s(reply, {4});
                 return STATUS_OK;
             },
             false, STATUS_OK, 99},
            {"header alone",
             [](transaction_code_t, const AParcel*, AParcel* reply) {
                 writeOkHeader(reply);
                 return STATUS_OK;
             },
             false, STATUS_NOT_ENOUGH_DATA, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new proxy is needed for each case, because the end of this loop body leaves the
        // version 2 in the cache of the old one.
        auto fresh = freshProxy(c.script);
        for (int i = 0; i < 2; ++i) {
            int32_t version = 99;
            ScopedAStatus status = fresh->getInterfaceVersion(&version);
            EXPECT_EQ(status.isOk(), c.ok);
            EXPECT_EQ(status.getStatus(), c.code);
            EXPECT_EQ(version, c.version);
        }
        // Two calls and two transactions: nothing was kept from the first.
        EXPECT_EQ(log.count(kVersion), 2u);
        // Once a real answer comes, it sticks.
        foreign.answer(versionReply(2));
        int32_t version = 0;
        EXPECT_TRUE(fresh->getInterfaceVersion(&version).isOk());
        EXPECT_TRUE(fresh->getInterfaceVersion(&version).isOk());
        EXPECT_EQ(version, 2);
        // The log was not cleared, so the two earlier transactions still count. Of the two calls
        // just made, the first asked and the second was served from the cache: 2 + 1 = 3.
        EXPECT_EQ(log.count(kVersion), 3u);
    }
}

ScriptedBinder::Script hashReply(const std::string& hash) {
    // The capture copies the string itself although the parameter is a reference, so the script
    // does not depend on the caller's object.
    return [=](transaction_code_t, const AParcel*, AParcel* reply) {
        writeOkHeader(reply);
        writeString(reply, hash);
        return STATUS_OK;
    };
}

TEST_F(InterfaceProxy, HashIsCachedUnlessItIsMinusOne) {
    struct Case {
        const char* name;
        std::string served;
        // Expected transactions for three calls: 1 if the first answer is kept, 3 if none is.
        size_t transactions;
    };
    const Case cases[] = {
            {"a hash", std::string(ITarvoAidlInterface::hash), 1},
            {"the empty string is an answer too", "", 1},
            {"-1 means not yet known", "-1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = freshProxy(hashReply(c.served));
        for (int i = 0; i < 3; ++i) {
            std::string hash = "before";
            EXPECT_TRUE(fresh->getInterfaceHash(&hash).isOk());
            EXPECT_EQ(hash, c.served);
        }
        EXPECT_EQ(log.count(kHash), c.transactions);
    }
}

// Failures of three kinds, in the transaction, in the status header and in the string itself, must
// each leave the cache empty, so the second call goes out again.
TEST_F(InterfaceProxy, HashThatIsNotLearnedIsAskedAgain) {
    struct Case {
        const char* name;
        ScriptedBinder::Script script;
        binder_exception_t exception;
        binder_status_t code;
    };
    const Case cases[] = {
            {"unknown transaction",
             [](transaction_code_t, const AParcel*, AParcel*) {
                 return STATUS_UNKNOWN_TRANSACTION;
             },
             EX_TRANSACTION_FAILED, STATUS_UNKNOWN_TRANSACTION},
            {"error status",
             [](transaction_code_t, const AParcel*, AParcel* reply) {
                 writeHeader(reply, ScopedAStatus::fromServiceSpecificError(3));
                 return STATUS_OK;
             },
             EX_SERVICE_SPECIFIC, STATUS_OK},
            {"null string",
             [](transaction_code_t, const AParcel*, AParcel* reply) {
                 writeOkHeader(reply);
                 // A null pointer with length -1 writes the null string, which is not the same as
                 // an empty one. The proxy cannot give it to a std::string and reports
                 // STATUS_UNEXPECTED_NULL.
                 EXPECT_EQ(AParcel_writeString(reply, nullptr, -1), STATUS_OK);
                 return STATUS_OK;
             },
             EX_TRANSACTION_FAILED, STATUS_UNEXPECTED_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = freshProxy(c.script);
        for (int i = 0; i < 2; ++i) {
            std::string hash = "before";
            ScopedAStatus status = fresh->getInterfaceHash(&hash);
            EXPECT_FALSE(status.isOk());
            EXPECT_EQ(status.getExceptionCode(), c.exception);
            EXPECT_EQ(status.getStatus(), c.code);
        }
        EXPECT_EQ(log.count(kHash), 2u);
    }
}

TEST_F(InterfaceProxy, LocalAnswersSendNothing) {
    EXPECT_EQ(proxy->asBinder().get(), foreign.binder().get());
    // The object is a proxy by class, but the question is put to its binder, which lives in this
    // process.
    EXPECT_FALSE(proxy->isRemote());
    EXPECT_EQ(proxy->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
    // The foreign class has no dump hook.
    EXPECT_EQ(proxy->dump(1, nullptr, 0), STATUS_OK);
    EXPECT_EQ(log.count(), 0u);
}

// Counts are compared with a starting value, since the fixture and its first proxy already hold
// references. Creating a proxy must add exactly one and destroying it must give that one back.
TEST_F(InterfaceProxy, HoldsItsOwnReferenceToTheBinder) {
    const int32_t before = AIBinder_debugGetRefCount(foreign.binder().get());
    auto another = foreign.proxy();
    EXPECT_EQ(AIBinder_debugGetRefCount(foreign.binder().get()), before + 1);
    another.reset();
    EXPECT_EQ(AIBinder_debugGetRefCount(foreign.binder().get()), before);
}

// A proxy and a service of this library in one process: the whole path
// through the runtime, both halves of the library at once.
class InterfaceRoundTrip : public ::testing::Test {
  protected:
    // The proxy is built directly on the service's binder. fromBinder would hand back the service
    // object itself, as InterfaceLookup shows, and calls would then bypass parcels and
    // transactions.
    void SetUp() override {
        service = SharedRefBase::make<RecordingService>();
        proxy = SharedRefBase::make<BpTarvoAidlInterface>(service->asBinder());
    }

    std::shared_ptr<RecordingService> service;
    std::shared_ptr<BpTarvoAidlInterface> proxy;
};

TEST_F(InterfaceRoundTrip, EveryOperationReachesTheService) {
    EXPECT_TRUE(proxy->tarvoEvent(11, "launch", {1, 2}).isOk());
    EXPECT_TRUE(proxy->tarvoSetConfig(12, {3}, {}).isOk());
    service->fill = [](StatusAidl* status, ConfigsAidl* configs) {
        status->code = -9;
        configs->values = {100, 200, 300};
    };
    StatusAidl status = statusBefore();
    ConfigsAidl configs = configsBefore();
    EXPECT_TRUE(proxy->tarvoGetConfig({}, &status, &configs).isOk());
    EXPECT_EQ(status.code, -9);
    EXPECT_EQ(configs.values, (std::vector<int32_t>{100, 200, 300}));

    // No wait is needed before the calls are read: the binder is local, so even one-way
    // transactions run on the calling thread and are over when the call returns.
    const std::vector<Call> calls = service->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (Call{"tarvoEvent", 11, "launch", {1, 2}, {}}));
    EXPECT_EQ(calls[1], (Call{"tarvoSetConfig", 12, "", {3}, {}}));
    // tarvoGetConfig passes neither a number nor a text, so those two fields are expected at 0 and
    // empty.
    EXPECT_EQ(calls[2], (Call{"tarvoGetConfig", 0, "", {}, {}}));

    expectVersionOneAndTheHash(*proxy);
}

TEST_F(InterfaceRoundTrip, ServiceErrorsComeBackAndOneWayErrorsVanish) {
    service->answer = [] { return ScopedAStatus::fromServiceSpecificErrorWithMessage(4, "no"); };
    // The service writes to its record and then fails. The caller's code must stay at 777, not
    // become 1, because a reply with an error carries no records.
    service->fill = [](StatusAidl* status, ConfigsAidl*) { status->code = 1; };
    StatusAidl status = statusBefore();
    ConfigsAidl configs = configsBefore();
    ScopedAStatus result = proxy->tarvoGetConfig({}, &status, &configs);
    EXPECT_EQ(result.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(result.getServiceSpecificError(), 4);
    EXPECT_STREQ(result.getMessage(), "no");
    EXPECT_EQ(status.code, 777);
    EXPECT_EQ(configs.values, configsBefore().values);
    // The same failing answer is still installed, but a one-way call has no reply to carry it, so
    // the caller sees success.
    EXPECT_TRUE(proxy->tarvoEvent(1, "", {}).isOk());
    EXPECT_TRUE(proxy->tarvoSetConfig(1, {}, {}).isOk());
}

// The caller's 777 and sevens are not part of the request, so the service starts from default
// records. With no fill set they come back as they are and overwrite the caller's values with 0
// and an empty list.
TEST_F(InterfaceRoundTrip, UntouchedRecordsArriveFresh) {
    StatusAidl status = statusBefore();
    ConfigsAidl configs = configsBefore();
    EXPECT_TRUE(proxy->tarvoGetConfig({5}, &status, &configs).isOk());
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(configs.values.empty());
}

// Lookup from binders and parcels.
class InterfaceLookup : public ::testing::Test {
  protected:
    // Also serves as the start value of pointers that a read should overwrite, so that a null
    // result can be told from a pointer left alone.
    std::shared_ptr<RecordingService> service = SharedRefBase::make<RecordingService>();
};

AIBinder_Class* otherInterfaceClass() {
    // Defined once, on first use, and shared by every binder the tests create from it. The
    // transaction handler names its return type because a lambda converts to the function pointer
    // only if the types match exactly.
    static AIBinder_Class* const clazz = AIBinder_Class_define(
            "vendor.zorvik.hardware.orbatune.IOtherInterface", [](void* args) { return args; },
            [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_OK;
            });
    return clazz;
}

TEST_F(InterfaceLookup, BindersThatAreNotOfThisInterfaceGiveNothing) {
    ScriptedBinder foreign;
    // AIBinder_new hands over a strong reference, and SpAIBinder takes charge of it without adding
    // another.
    const SpAIBinder other(AIBinder_new(otherInterfaceClass(), nullptr));
    // If creation failed, the lookup of this binder would merely repeat the null case.
    ASSERT_NE(other.get(), nullptr);
    EXPECT_EQ(ITarvoAidlInterface::fromBinder(SpAIBinder()), nullptr);
    EXPECT_EQ(ITarvoAidlInterface::fromBinder(other), nullptr);
    // A local binder of another class under the same descriptor is not an
    // object of this library.
    EXPECT_EQ(ITarvoAidlInterface::fromBinder(foreign.binder()), nullptr);
}

TEST_F(InterfaceLookup, OwnBinderGivesTheObjectItself) {
    std::shared_ptr<ITarvoAidlInterface> found =
            ITarvoAidlInterface::fromBinder(service->asBinder());
    // The cast brings the service pointer to the same base class as the result, so that two
    // pointers of one type to the same object are compared.
    EXPECT_EQ(found.get(), static_cast<ITarvoAidlInterface*>(service.get()));
    EXPECT_FALSE(found->isRemote());
}

// Each parcel is read twice from the start: first as a bare binder, to see whether a null was
// written, then through readFromParcel. That separates what the write put in from what the lookup
// makes of it.
TEST_F(InterfaceLookup, ParcelsCarryInterfacesAsBinders) {
    struct Case {
        const char* name;
        std::shared_ptr<ITarvoAidlInterface> written;
        // For an object without a binder this is null, although the pointer written was not: the
        // parcel can carry binders only.
        std::shared_ptr<ITarvoAidlInterface> expected;
    };
    const Case cases[] = {
            {"empty pointer", nullptr, nullptr},
            {"service of this process", service, service},
            // The default implementation has no binder.
            {"default implementation",
             SharedRefBase::make<
                     aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterfaceDefault>(),
             nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(ITarvoAidlInterface::writeToParcel(parcel.get(), c.written), STATUS_OK);
        // Writing leaves the position at the end, so it has to be set back before each read.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        SpAIBinder raw;
        ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), raw.getR()), STATUS_OK);
        EXPECT_EQ(raw.get() == nullptr, c.expected == nullptr);

        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        // Starts out non-null, so a null result must have been stored by the read.
        std::shared_ptr<ITarvoAidlInterface> read = service;
        EXPECT_EQ(ITarvoAidlInterface::readFromParcel(parcel.get(), &read), STATUS_OK);
        EXPECT_EQ(read, c.expected);
    }
}

TEST_F(InterfaceLookup, ParcelReadsOfOtherThingsGiveNothingOrFail) {
    // A binder of another interface reads well and gives no object.
    ScopedAParcel parcel(AParcel_create());
    const SpAIBinder other(AIBinder_new(otherInterfaceClass(), nullptr));
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), other.get()), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    // Here the start value must be replaced by null under STATUS_OK; the second half of the test
    // wants the opposite, an error and an untouched pointer.
    std::shared_ptr<ITarvoAidlInterface> read = service;
    EXPECT_EQ(ITarvoAidlInterface::readFromParcel(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, nullptr);

    // No binder at the position: the read fails and the pointer is kept.
    ScopedAParcel words(AParcel_create());
    writeInt32s(words.get(), {0, 0, 0, 0});
    ASSERT_EQ(AParcel_setDataPosition(words.get(), 0), STATUS_OK);
    // Set again because the first read has just cleared it.
    read = service;
    EXPECT_EQ(ITarvoAidlInterface::readFromParcel(words.get(), &read), STATUS_BAD_TYPE);
    EXPECT_EQ(read, service);
}

// The three operations are refused and leave the records alone, while the version and hash queries
// succeed with 0 and an empty string. With no binder to ask, the remaining methods answer on their
// own.
TEST(InterfaceDefault, AnswersNotSupportedAndHasNoBinder) {
    auto impl = SharedRefBase::make<
            aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterfaceDefault>();
    StatusAidl status = statusBefore();
    ConfigsAidl configs = configsBefore();
    EXPECT_EQ(impl->tarvoEvent(1, "a", {1}).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(impl->tarvoGetConfig({1}, &status, &configs).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(impl->tarvoSetConfig(1, {1}, {2}).getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(status.code, 777);
    EXPECT_EQ(configs.values, configsBefore().values);

    int32_t version = 5;
    std::string hash = "before";
    EXPECT_TRUE(impl->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(impl->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
    EXPECT_EQ(impl->asBinder().get(), nullptr);
    EXPECT_FALSE(impl->isRemote());
    EXPECT_EQ(impl->dump(1, nullptr, 0), STATUS_OK);
    EXPECT_EQ(impl->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
}

}  // namespace
}  // namespace orbatune::test
