// The service side: the stub's binder and its fixed answers, and the
// dispatch of hand-built requests through the binder class, every failure
// path included.
#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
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

// More int32 elements than a parcel can hold.
constexpr size_t kTooManyElements = 16 * 1024 * 1024 / 4 + 1;

// Accepts the digits and a to f alone; capitals are refused. An empty text passes, since the loop
// then finds nothing to object to, so a caller that needs a hash must check the length as well.
bool isLowercaseHex(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The stub must remember its binder without owning it. While a strong reference is held, asBinder
// hands out the same one and created stays at 1; once the last is dropped, the next call makes
// another and created goes to 2.
TEST(InterfaceStub, BinderIsMadeOnceWhileHeldAndAgainAfterRelease) {
    auto service = SharedRefBase::make<CountingService>();
    SpAIBinder first = service->asBinder();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(service->asBinder().get(), first.get());
    EXPECT_EQ(service->created.load(), 1);

    ::ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
    first = SpAIBinder();
    // Nobody holds the first binder: it is gone, and the next one is new.
    EXPECT_EQ(firstWeak.promote().get(), nullptr);
    // The two binders are not compared by address, because the new one may be allocated where the
    // old one was freed. The counter and the failed promotion are the evidence.
    SpAIBinder second = service->asBinder();
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(service->created.load(), 2);
    EXPECT_EQ(service->asBinder().get(), second.get());
    EXPECT_EQ(service->created.load(), 2);
}

// Ownership runs from binder to service: the binder holds a reference to the service object, so
// the service outlives the test's own pointer to it and is destroyed when the binder goes.
TEST(InterfaceStub, BinderKeepsTheServiceAliveUntilItGoes) {
    // Declared before binder so that it outlives it: if an assertion leaves the test early, the
    // destruction of the locals still runs the hook, which writes to this variable by reference.
    bool destroyed = false;
    SpAIBinder binder;
    {
        auto service = SharedRefBase::make<RecordingService>();
        service->onDestroy = [&destroyed](RecordingService*) { destroyed = true; };
        binder = service->asBinder();
    }
    EXPECT_FALSE(destroyed);
    std::shared_ptr<ITarvoAidlInterface> found = ITarvoAidlInterface::fromBinder(binder);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->isRemote());
    // For a binder of this process the lookup returns the service object itself, so found is a
    // second owner. It has to go before the binder, or the service would survive the next step and
    // destroyed would stay false.
    found.reset();
    binder = SpAIBinder();
    EXPECT_TRUE(destroyed);
}

// No asBinder call is made here, so the service is destroyed with no binder ever attached to it.
// The local pointer is then its single owner and the end of the scope destroys it.
TEST(InterfaceStub, StubWithoutBinderEndsCleanly) {
    bool destroyed = false;
    {
        auto service = SharedRefBase::make<RecordingService>();
        service->onDestroy = [&destroyed](RecordingService*) { destroyed = true; };
    }
    EXPECT_TRUE(destroyed);
}

TEST(InterfaceStub, AnswersVersionAndHashItselfAndIsLocal) {
    auto service = SharedRefBase::make<RecordingService>();
    // A value the interface never answers, so that an output left unwritten would show. The hash
    // below starts from a non-empty text for the same reason: the answer must replace what is
    // there and not be appended to it.
    int32_t version = -7;
    ScopedAStatus status = service->getInterfaceVersion(&version);
    EXPECT_TRUE(status.isOk());
    EXPECT_EQ(version, 1);

    std::string hash = "something held before";
    status = service->getInterfaceHash(&hash);
    EXPECT_TRUE(status.isOk());
    EXPECT_EQ(hash, ITarvoAidlInterface::hash);
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_TRUE(isLowercaseHex(hash)) << hash;

    EXPECT_FALSE(service->isRemote());
    // Neither dump nor handleShellCommand is overridden by this test, and both report success
    // without being recorded as interface calls.
    EXPECT_EQ(service->dump(1, nullptr, 0), STATUS_OK);
    EXPECT_EQ(service->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
    EXPECT_TRUE(service->calls().empty());
}

TEST(InterfaceStub, DumpHookReachesTheService) {
    class DumpingService : public RecordingService {
      public:
        binder_status_t dump(int fd, const char** /*args*/, uint32_t numArgs) override {
            dumpedTo = fd;
            dumpedArgs = numArgs;
            // An unusual status, so that the same value coming out of AIBinder_dump can only be
            // this method's answer passed through and not a default of the runtime.
            return STATUS_BAD_INDEX;
        }
        int dumpedTo = -1;
        uint32_t dumpedArgs = 0;
    };
    auto service = SharedRefBase::make<DumpingService>();
    SpAIBinder binder = service->asBinder();
    const char* args[] = {"--verbose"};
    // The class's dump hook is the stub's route to the service's dump.
    EXPECT_EQ(AIBinder_dump(binder.get(), 2, args, 1), STATUS_BAD_INDEX);
    EXPECT_EQ(service->dumpedTo, 2);
    EXPECT_EQ(service->dumpedArgs, 1u);
}

// Dispatch of hand-built requests through the binder class.
class InterfaceDispatch : public ::testing::Test {
  protected:
    // Each test gets its own service and so starts with an empty call list. The binder is held for
    // the whole test, which keeps one and the same binder behind all its requests.
    void SetUp() override {
        service = SharedRefBase::make<RecordingService>();
        binder = service->asBinder();
        ASSERT_NE(binder.get(), nullptr);
    }

    // The default flags lack FLAG_ONEWAY, so a request is a two-way one unless the test says
    // otherwise. The function given as fill writes the request's fields in the order in which the
    // dispatch reads them.
    Exchange send(transaction_code_t code, const std::function<void(AParcel*)>& fill,
                  binder_flags_t flags = FLAG_PRIVATE_VENDOR) {
        return transactRaw(binder.get(), code, fill, flags);
    }

    std::shared_ptr<RecordingService> service;
    SpAIBinder binder;
};

// Nothing may have been written to a reply that the runtime hands back.
void expectEmptyReply(const Exchange& exchange) {
    // A refused transaction may come back with no reply parcel at all, and that counts as empty
    // too.
    if (exchange.reply.get() != nullptr) {
        EXPECT_EQ(AParcel_getDataSize(exchange.reply.get()), 0);
    }
}

TEST_F(InterfaceDispatch, CodesOutsideTheFiveAreRefused) {
    // 0 and the top bit are refused by the runtime before the class sees
    // them; 4 and the code below the hash code reach the callback.
    const transaction_code_t codes[] = {0, 4, kHash - 1, 0x80000001u};
    for (transaction_code_t code : codes) {
        SCOPED_TRACE(code);
        // The request carries data although no such method exists, so the refusal is of the code
        // and not of a request that ran short.
        Exchange exchange = send(code, [](AParcel* request) { writeInt32s(request, {1, 2, 3}); });
        EXPECT_EQ(exchange.result, STATUS_UNKNOWN_TRANSACTION);
        expectEmptyReply(exchange);
    }
    EXPECT_TRUE(service->calls().empty());
}

// One row of the table below: what to send and the status it must end with. The name only labels a
// failure.
struct BadRequest {
    const char* name;
    transaction_code_t code;
    std::function<void(AParcel*)> fill;
    binder_status_t expected;
};

// Each request is cut or spoilt at one field; the read of that field fails,
// the service is not called and nothing is written.
const BadRequest kBadRequests[] = {
        {"event: empty", kEvent, [](AParcel*) {}, STATUS_NOT_ENOUGH_DATA},
        {"event: ends after code", kEvent, [](AParcel* p) { writeInt32s(p, {5}); },
         STATUS_NOT_ENOUGH_DATA},
        {"event: null text", kEvent,
         [](AParcel* p) {
             writeInt32s(p, {5});
             // A null pointer with length -1 is how a null string is written, which is not the
             // same as an empty one. The list after it is valid, so the null text is the only
             // thing that can make this request fail.
             ASSERT_EQ(AParcel_writeString(p, nullptr, -1), STATUS_OK);
             writeList(p, {1});
         },
         STATUS_UNEXPECTED_NULL},
        {"event: ends after text", kEvent,
         [](AParcel* p) {
             writeInt32s(p, {5});
             writeString(p, "text");
         },
         STATUS_NOT_ENOUGH_DATA},
        {"event: null params", kEvent,
         [](AParcel* p) {
             writeInt32s(p, {5});
             writeString(p, "text");
             // A count of -1 marks a null list, while 0 would be an empty one. The parameter
             // cannot be null, so the marker is an error in itself although no data is missing.
             writeInt32s(p, {-1});
         },
         STATUS_UNEXPECTED_NULL},
        {"event: params count below -1", kEvent,
         [](AParcel* p) {
             writeInt32s(p, {5});
             writeString(p, "text");
             // Below the null marker no count has a meaning, so the status is that of a bad value
             // and not of an unexpected null.
             writeInt32s(p, {-2});
         },
         STATUS_BAD_VALUE},
        {"event: params longer than the request", kEvent,
         [](AParcel* p) {
             writeInt32s(p, {5});
             writeString(p, "text");
             // The count promises three elements, 12 bytes, but only two follow, 8 bytes. The read
             // has to stop at the end of the request.
             writeInt32s(p, {3, 1, 2});
         },
         STATUS_NOT_ENOUGH_DATA},
        {"getConfig: empty", kGetConfig, [](AParcel*) {}, STATUS_NOT_ENOUGH_DATA},
        {"getConfig: null request", kGetConfig, [](AParcel* p) { writeInt32s(p, {-1}); },
         STATUS_UNEXPECTED_NULL},
        {"getConfig: request longer than the parcel", kGetConfig,
         [](AParcel* p) { writeInt32s(p, {0x7fffffff}); }, STATUS_NOT_ENOUGH_DATA},
        {"setConfig: empty", kSetConfig, [](AParcel*) {}, STATUS_NOT_ENOUGH_DATA},
        {"setConfig: ends after code", kSetConfig, [](AParcel* p) { writeInt32s(p, {5}); },
         STATUS_NOT_ENOUGH_DATA},
        {"setConfig: null first list", kSetConfig,
         [](AParcel* p) {
             // The code is 5 and -1 is the count of the first list. A valid second list follows,
             // so the failure belongs to the first list alone.
             writeInt32s(p, {5, -1});
             writeList(p, {1});
         },
         STATUS_UNEXPECTED_NULL},
        {"setConfig: ends after first list", kSetConfig,
         [](AParcel* p) {
             writeInt32s(p, {5});
             writeList(p, {1});
         },
         STATUS_NOT_ENOUGH_DATA},
        {"setConfig: null second list", kSetConfig,
         [](AParcel* p) {
             writeInt32s(p, {5});
             writeList(p, {1});
             writeInt32s(p, {-1});
         },
         STATUS_UNEXPECTED_NULL},
};

// All rows go to the same service, so the empty call list at the end covers every one of them.
TEST_F(InterfaceDispatch, BadRequestFailsAtItsFieldWithoutCallingTheService) {
    for (const BadRequest& bad : kBadRequests) {
        SCOPED_TRACE(bad.name);
        Exchange exchange = send(bad.code, bad.fill);
        EXPECT_EQ(exchange.result, bad.expected);
        expectEmptyReply(exchange);
    }
    EXPECT_TRUE(service->calls().empty());
}

TEST_F(InterfaceDispatch, OneWayCallsReachTheServiceAndAnswerNothing) {
    // Whatever the service answers and whatever flags arrive, a one-way code
    // gets an empty reply and STATUS_OK.
    const std::function<ScopedAStatus()> answers[] = {
            [] { return ScopedAStatus::ok(); },
            [] { return ScopedAStatus::fromServiceSpecificError(9); },
            [] { return ScopedAStatus::fromStatus(STATUS_BAD_VALUE); },
            [] { return ScopedAStatus(); },
    };
    // A one-way request to a binder of the same process still runs on the calling thread before
    // the transaction returns. That is why the recorded calls can be read at the end without
    // waiting.
    const binder_flags_t flagsSent[] = {FLAG_PRIVATE_VENDOR | FLAG_ONEWAY, FLAG_PRIVATE_VENDOR};
    for (const auto& answer : answers) {
        for (binder_flags_t flags : flagsSent) {
            SCOPED_TRACE(::testing::Message() << "flags " << flags);
            service->answer = answer;
            Exchange event = send(
                    kEvent,
                    [](AParcel* p) {
                        writeInt32s(p, {-12});
                        // The last two bytes are one non-ASCII character in UTF-8. A parcel stores
                        // text as UTF-16, so the text is converted on the way in and back on the
                        // way out and must arrive with the same bytes.
                        writeString(p, "boost \xc3\xa9");
                        writeList(p, {1, -2, 3});
                    },
                    flags);
            EXPECT_EQ(event.result, STATUS_OK);
            expectEmptyReply(event);
            Exchange set = send(
                    kSetConfig,
                    [](AParcel* p) {
                        writeInt32s(p, {7});
                        // One list is empty and the other is not, so a dispatch that swapped them
                        // or read one twice would show in the recorded call.
                        writeList(p, {});
                        writeList(p, {4, 5});
                    },
                    flags);
            EXPECT_EQ(set.result, STATUS_OK);
            expectEmptyReply(set);
        }
    }
    const std::vector<Call> calls = service->calls();
    // Four answers times two flag sets times two requests make 16 calls: no answer and no flag
    // keeps a request from the service. The first pair is then compared in full.
    ASSERT_EQ(calls.size(), 16u);
    EXPECT_EQ(calls[0], (Call{"tarvoEvent", -12, "boost \xc3\xa9", {1, -2, 3}, {}}));
    EXPECT_EQ(calls[1], (Call{"tarvoSetConfig", 7, "", {}, {4, 5}}));
}

// Empty is a valid value for the text and the list, unlike the null markers among the bad
// requests, which fail before the service is reached.
TEST_F(InterfaceDispatch, EmptyTextAndListsArriveEmpty) {
    Exchange exchange = send(kEvent, [](AParcel* p) {
        writeInt32s(p, {0});
        writeString(p, "");
        writeList(p, {});
    });
    EXPECT_EQ(exchange.result, STATUS_OK);
    ASSERT_EQ(service->calls().size(), 1u);
    EXPECT_EQ(service->calls()[0], (Call{"tarvoEvent", 0, "", {}, {}}));
}

TEST_F(InterfaceDispatch, GetConfigWritesBothRecordsBehindOkHeader) {
    // Runs inside the service call and sets both output records; the dispatch writes them to the
    // reply after the service has returned.
    service->fill = [](StatusAidl* status, ConfigsAidl* configs) {
        status->code = 42;
        configs->values = {3, -4, 5};
    };
    Exchange exchange = send(kGetConfig, [](AParcel* p) { writeList(p, {9, 8}); });
    ASSERT_EQ(exchange.result, STATUS_OK);
    ASSERT_NE(exchange.reply.get(), nullptr);
    ReplyReader reply(exchange.reply.get());
    EXPECT_TRUE(reply.header().isOk());
    // Present-marker, size, code; present-marker, size, count, elements.
    const int32_t expected[] = {1, 8, 42, 1, 20, 3, 3, -4, 5};
    // A record's size counts its own word. The status is 4 for the size and 4 for the code, 8 in
    // all; the configs are 4 for the size, 4 for the count and 12 for three elements, which gives
    // 20.
    for (int32_t word : expected)
        EXPECT_EQ(reply.int32(), word);
    EXPECT_TRUE(reply.atEnd());
    ASSERT_EQ(service->calls().size(), 1u);
    EXPECT_EQ(service->calls()[0].first, (std::vector<int32_t>{9, 8}));
}

// The service sets no output here, so the reply shows what the dispatch itself put into the
// records. A successful call sends both of them even so.
TEST_F(InterfaceDispatch, GetConfigHandsFreshRecordsAndWritesWhatIsLeftInThem) {
    Exchange exchange = send(kGetConfig, [](AParcel* p) { writeList(p, {}); });
    ASSERT_EQ(exchange.result, STATUS_OK);
    EXPECT_EQ(service->arrivedStatusCode, 0);
    EXPECT_TRUE(service->arrivedConfigs.empty());
    ReplyReader reply(exchange.reply.get());
    EXPECT_TRUE(reply.header().isOk());
    const int32_t expected[] = {1, 8, 0, 1, 8, 0};
    // The configs record with no elements is 4 bytes of size and 4 of count, hence 8 and then 0.
    // An empty list is still sent as a count.
    for (int32_t word : expected)
        EXPECT_EQ(reply.int32(), word);
    EXPECT_TRUE(reply.atEnd());
}

// Records the request of every call before and after its service ran, and
// calls itself once, on the same thread, from inside a call whose request
// starts with 1.
class NestingService : public BnTarvoAidlInterface {
  public:
    // A proxy on this service's own binder. It forms a cycle, service to proxy to binder to
    // service, so the test must reset it or none of the three would be freed.
    std::shared_ptr<ITarvoAidlInterface> self;
    std::vector<std::vector<int32_t>> before;
    std::vector<std::vector<int32_t>> after;

    ::ndk::ScopedAStatus tarvoEvent(int32_t, const std::string&,
                                    const std::vector<int32_t>&) override {
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl*,
                                        ConfigsAidl* configs) override {
        before.push_back(request);
        // The nested request starts with 7, so it does not nest again and the depth ends at two.
        // The test for an empty request has to come before the read of its first element.
        if (!request.empty() && request[0] == 1 && self != nullptr) {
            StatusAidl nestedStatus;
            ConfigsAidl nestedConfigs;
            EXPECT_TRUE(self->tarvoGetConfig({7, 7}, &nestedStatus, &nestedConfigs).isOk());
        }
        // The request is copied again after the nested call. If both calls shared one list, the
        // outer request {1, 2, 3, 4, 5} would read {7, 7} here.
        after.push_back(request);
        // Appended, so that values left from an earlier call would show.
        configs->values.insert(configs->values.end(), request.begin(), request.end());
        return ::ndk::ScopedAStatus::ok();
    }
    ::ndk::ScopedAStatus tarvoSetConfig(int32_t, const std::vector<int32_t>&,
                                        const std::vector<int32_t>&) override {
        return ::ndk::ScopedAStatus::ok();
    }
};

// A request's list is read into a list the thread keeps between calls, and
// the result's values are filled in kept storage: a call made from inside
// the service on the same thread gets lists of its own, every call sees
// exactly the elements sent and an empty result, whatever came before.
TEST(InterfaceDispatchLists, NestedAndLaterCallsEachSeeTheirOwnRequest) {
    auto service = SharedRefBase::make<NestingService>();
    // The proxy is constructed directly, because a lookup through fromBinder would return the
    // local service itself and no parcel would be written or read.
    service->self = SharedRefBase::make<BpTarvoAidlInterface>(service->asBinder());
    auto proxy = SharedRefBase::make<BpTarvoAidlInterface>(service->asBinder());
    // The lengths go 5, 1, 0, 6: shrinking, empty, then longer than any before. Elements left over
    // from a longer request would show in the shorter one that follows.
    const std::vector<std::vector<int32_t>> sent = {{1, 2, 3, 4, 5}, {9}, {}, {4, 5, 6, 7, 8, 9}};
    for (const std::vector<int32_t>& request : sent) {
        SCOPED_TRACE(::testing::PrintToString(request));
        StatusAidl status;
        ConfigsAidl configs;
        ASSERT_TRUE(proxy->tarvoGetConfig(request, &status, &configs).isOk());
        EXPECT_EQ(configs.values, request);
    }
    const std::vector<std::vector<int32_t>> before = {
            {1, 2, 3, 4, 5}, {7, 7}, {9}, {}, {4, 5, 6, 7, 8, 9}};
    const std::vector<std::vector<int32_t>> after = {
            {7, 7}, {1, 2, 3, 4, 5}, {9}, {}, {4, 5, 6, 7, 8, 9}};
    // The inner call begins after the outer one and finishes before it, so {7, 7} is second in the
    // list taken on entry and first in the one taken on exit.
    EXPECT_EQ(service->before, before);
    EXPECT_EQ(service->after, after) << "the nested call left the outer request alone";
    // The service holds a proxy on its own binder; dropping it ends the cycle.
    service->self.reset();
}

TEST_F(InterfaceDispatch, GetConfigErrorTravelsInTheHeaderAlone) {
    // Both records are filled although the call fails. If the dispatch wrote them after an error
    // header, the reply would not be at its end once the header is read.
    service->fill = [](StatusAidl* status, ConfigsAidl* configs) {
        status->code = 42;
        configs->values = {1};
    };
    struct Case {
        const char* name;
        std::function<ScopedAStatus()> answer;
        binder_exception_t exception;
        int32_t serviceSpecific;
        const char* message;
    };
    const Case cases[] = {
            {"exception",
             [] { return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "busy"); },
             EX_ILLEGAL_STATE, 0, "busy"},
            {"service-specific error",
             [] { return ScopedAStatus::fromServiceSpecificErrorWithMessage(-5, "thermal"); },
             EX_SERVICE_SPECIFIC, -5, "thermal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->answer = c.answer;
        Exchange exchange = send(kGetConfig, [](AParcel* p) { writeList(p, {1}); });
        // The transaction succeeds even though the method failed: the error is part of the reply's
        // content. A client has to look at both results.
        EXPECT_EQ(exchange.result, STATUS_OK);
        ASSERT_NE(exchange.reply.get(), nullptr);
        ReplyReader reply(exchange.reply.get());
        ScopedAStatus status = reply.header();
        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(status.getExceptionCode(), c.exception);
        EXPECT_EQ(status.getServiceSpecificError(), c.serviceSpecific);
        EXPECT_STREQ(status.getMessage(), c.message);
        EXPECT_TRUE(reply.atEnd());
    }
}

TEST_F(InterfaceDispatch, GetConfigReplyThatCannotBeWrittenFailsTheTransaction) {
    struct Case {
        const char* name;
        std::function<ScopedAStatus()> answer;
        std::function<void(StatusAidl*, ConfigsAidl*)> fill;
        binder_status_t expected;
    };
    const Case cases[] = {
            // A transport failure cannot travel in a header: the header
            // write fails with its code.
            {"status header", [] { return ScopedAStatus::fromStatus(STATUS_BAD_VALUE); }, nullptr,
             STATUS_BAD_VALUE},
            // A default-made status holds no status at all.
            {"no status", [] { return ScopedAStatus(); }, nullptr, STATUS_UNKNOWN_ERROR},
            {"configs too large for a parcel", nullptr,
             [](StatusAidl*, ConfigsAidl* configs) { configs->values.resize(kTooManyElements); },
             STATUS_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both hooks are assigned in every case, the null ones included, so that none stays set
        // from the case before.
        service->answer = c.answer;
        service->fill = c.fill;
        Exchange exchange = send(kGetConfig, [](AParcel* p) { writeList(p, {}); });
        EXPECT_EQ(exchange.result, c.expected);
    }
    // The service ran in each case; the transaction failed only later, while the reply was being
    // written. A failed transaction therefore does not tell a client that the method had no
    // effect.
    EXPECT_EQ(service->calls().size(), 3u);
}

TEST_F(InterfaceDispatch, MetaTransactionsAreAnsweredFromTheConstants) {
    // The version and hash requests have no fields, so nothing is filled in. Their replies have
    // the same form as an ordinary one, a status header and then the value.
    Exchange version = send(kVersion, nullptr);
    ASSERT_EQ(version.result, STATUS_OK);
    ReplyReader versionReply(version.reply.get());
    EXPECT_TRUE(versionReply.header().isOk());
    EXPECT_EQ(versionReply.int32(), 1);
    EXPECT_TRUE(versionReply.atEnd());

    Exchange hash = send(kHash, nullptr);
    ASSERT_EQ(hash.result, STATUS_OK);
    ReplyReader hashReply(hash.reply.get());
    EXPECT_TRUE(hashReply.header().isOk());
    EXPECT_EQ(hashReply.string(), ITarvoAidlInterface::hash);
    EXPECT_TRUE(hashReply.atEnd());

    EXPECT_TRUE(service->calls().empty());
}

// A binder of the class whose user data holds no service object: made while
// the service is being destroyed, when no reference to it can be had.
class InterfaceDispatchWithoutObject : public ::testing::Test {
  protected:
    void SetUp() override {
        auto service = SharedRefBase::make<RecordingService>();
        service->onDestroy = [this](RecordingService* dying) {
            binder = dying->binderWithoutObject();
        };
        // No asBinder call was made, so this is the last reference and the hook runs inside the
        // reset. The fixture's binder is therefore set before the next line checks it, and it
        // outlives the service.
        service.reset();
        ASSERT_NE(binder.get(), nullptr);
    }

    SpAIBinder binder;
};

TEST_F(InterfaceDispatchWithoutObject, CallsAreReadThenRefusedAsDead) {
    struct Case {
        const char* name;
        transaction_code_t code;
        std::function<void(AParcel*)> fill;
        binder_status_t expected;
    };
    const Case cases[] = {
            {"event", kEvent,
             [](AParcel* p) {
                 writeInt32s(p, {1});
                 writeString(p, "x");
                 writeList(p, {});
             },
             STATUS_DEAD_OBJECT},
            {"getConfig", kGetConfig, [](AParcel* p) { writeList(p, {1}); }, STATUS_DEAD_OBJECT},
            {"setConfig", kSetConfig,
             [](AParcel* p) {
                 writeInt32s(p, {1});
                 writeList(p, {});
                 writeList(p, {});
             },
             STATUS_DEAD_OBJECT},
            // A request that cannot be read fails before the object matters.
            {"short event", kEvent, [](AParcel* p) { writeInt32s(p, {1}); },
             STATUS_NOT_ENOUGH_DATA},
            {"unknown code", 4, nullptr, STATUS_UNKNOWN_TRANSACTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no service left to ask for its calls, so the status and the empty reply are the
        // whole evidence. The short event shows the order: reading the fields comes first, the
        // search for the object second.
        Exchange exchange = transactRaw(binder.get(), c.code, c.fill);
        EXPECT_EQ(exchange.result, c.expected);
        expectEmptyReply(exchange);
    }
}

// The version and the hash need no service object, so they are answered where the interface's own
// methods are refused as dead.
TEST_F(InterfaceDispatchWithoutObject, MetaTransactionsAreStillAnswered) {
    Exchange version = transactRaw(binder.get(), kVersion, nullptr);
    ASSERT_EQ(version.result, STATUS_OK);
    ReplyReader versionReply(version.reply.get());
    EXPECT_TRUE(versionReply.header().isOk());
    EXPECT_EQ(versionReply.int32(), 1);

    Exchange hash = transactRaw(binder.get(), kHash, nullptr);
    ASSERT_EQ(hash.result, STATUS_OK);
    ReplyReader hashReply(hash.reply.get());
    EXPECT_TRUE(hashReply.header().isOk());
    EXPECT_EQ(hashReply.string(), ITarvoAidlInterface::hash);
}

TEST_F(InterfaceDispatchWithoutObject, LookupMakesAProxyAndDumpIsDead) {
    // The user data holds no object, so the binder is treated as one whose
    // object lives elsewhere.
    std::shared_ptr<ITarvoAidlInterface> first = ITarvoAidlInterface::fromBinder(binder);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<BpTarvoAidlInterface*>(first.get()), nullptr);
    // Each lookup makes a new proxy. The first one is still held, so the second cannot have taken
    // its address and the comparison is meaningful.
    EXPECT_NE(ITarvoAidlInterface::fromBinder(binder), first);
    EXPECT_EQ(AIBinder_dump(binder.get(), 1, nullptr, 0), STATUS_DEAD_OBJECT);
}

}  // namespace
}  // namespace orbatune::test
