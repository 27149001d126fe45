// Test doubles for the interface's tests: a recording service, a foreign
// binder of the interface that answers with scripted bytes, a log of what
// the runtime is asked to send, a default implementation that reports its
// release, builders for hand-made parcels, and the checks several programs
// share.
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>
#include <binder_host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orbatune::test {

using ::aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface;
using ::aidl::vendor::zorvik::hardware::orbatune::BpTarvoAidlInterface;
using ::aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using ::aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using ::aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterfaceDefault;
using ::aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using ::ndk::ScopedAParcel;
using ::ndk::ScopedAStatus;
using ::ndk::SharedRefBase;
using ::ndk::SpAIBinder;

constexpr transaction_code_t kEvent = ITarvoAidlInterface::TRANSACTION_tarvoEvent;
constexpr transaction_code_t kGetConfig = ITarvoAidlInterface::TRANSACTION_tarvoGetConfig;
constexpr transaction_code_t kSetConfig = ITarvoAidlInterface::TRANSACTION_tarvoSetConfig;
constexpr transaction_code_t kVersion = ITarvoAidlInterface::TRANSACTION_getInterfaceVersion;
constexpr transaction_code_t kHash = ITarvoAidlInterface::TRANSACTION_getInterfaceHash;

// What a service or a scripted binder was called with.
struct Call {
    std::string operation;
    int32_t code = 0;
    std::string text;
    std::vector<int32_t> first;
    std::vector<int32_t> second;

    bool operator==(const Call& other) const {
        return operation == other.operation && code == other.code && text == other.text &&
               first == other.first && second == other.second;
    }
};

inline void PrintTo(const Call& call, std::ostream* os) {
    *os << call.operation << "(code " << call.code << ", text \"" << call.text << "\", "
        << ::testing::PrintToString(call.first) << ", " << ::testing::PrintToString(call.second)
        << ")";
}

// A service that records its calls and answers what the test tells it to.
// Safe to call from several threads at once.
class RecordingService : public BnTarvoAidlInterface {
  public:
    // What each operation answers; a null function answers ok.
    std::function<::ndk::ScopedAStatus()> answer;
    // Fills the out records of tarvoGetConfig; null leaves them alone.
    std::function<void(StatusAidl*, ConfigsAidl*)> fill;
    // Called with the service's destructor running.
    std::function<void(RecordingService*)> onDestroy;

    ~RecordingService() override {
        if (onDestroy) onDestroy(this);
    }

    ::ndk::ScopedAStatus tarvoEvent(int32_t code, const std::string& text,
                                    const std::vector<int32_t>& params) override {
        record({"tarvoEvent", code, text, params, {}});
        return reply();
    }

    ::ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl* status,
                                        ConfigsAidl* configs) override {
        record({"tarvoGetConfig", 0, {}, request, {}});
        // The dispatch must hand fresh records; note what arrived.
        {
            std::lock_guard<std::mutex> lock(mutex);
            arrivedStatusCode = status->code;
            arrivedConfigs = configs->values;
        }
        if (fill) fill(status, configs);
        return reply();
    }

    ::ndk::ScopedAStatus tarvoSetConfig(int32_t code, const std::vector<int32_t>& firstList,
                                        const std::vector<int32_t>& secondList) override {
        record({"tarvoSetConfig", code, {}, firstList, secondList});
        return reply();
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

    // Waits until `count` calls have arrived (one-way calls through a
    // connection arrive on the runtime's threads), for at most a bound that
    // only guards against a hang; answers whether they did.
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30),
                                [&] { return recorded.size() >= count; });
    }

    int32_t arrivedStatusCode = -1;
    std::vector<int32_t> arrivedConfigs{-1};

    // The binder class's creation hook keeps a reference to this object; a
    // binder made here, with the destructor running, therefore carries no
    // service object.
    ::ndk::SpAIBinder binderWithoutObject() { return createBinder(); }

  private:
    void record(Call call) {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(std::move(call));
        arrived.notify_all();
    }

    ::ndk::ScopedAStatus reply() { return answer ? answer() : ::ndk::ScopedAStatus::ok(); }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Call> recorded;
};

// Counts the binders the stub makes.
class CountingService : public RecordingService {
  public:
    std::atomic<int> created{0};

  protected:
    ::ndk::SpAIBinder createBinder() override {
        created.fetch_add(1);
        return RecordingService::createBinder();
    }
};

// Logs the code and flags of every transaction this process sends, through
// the runtime's observer. One at a time per process.
class TransactionLog {
  public:
    struct Entry {
        const AIBinder* binder;
        transaction_code_t code;
        binder_flags_t flags;
    };

    TransactionLog() { ABinderHost_setTransactionObserver(&TransactionLog::observe, this); }
    ~TransactionLog() { ABinderHost_setTransactionObserver(nullptr, nullptr); }
    TransactionLog(const TransactionLog&) = delete;
    TransactionLog& operator=(const TransactionLog&) = delete;

    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return logged;
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return logged.size();
    }

    size_t count(transaction_code_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const Entry& entry : logged)
            n += entry.code == code ? 1 : 0;
        return n;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        logged.clear();
    }

  private:
    static void observe(void* cookie, const AIBinder* binder, transaction_code_t code,
                        binder_flags_t flags) {
        auto* log = static_cast<TransactionLog*>(cookie);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->logged.push_back({binder, code, flags});
    }

    std::mutex mutex;
    std::vector<Entry> logged;
};

// A binder of the interface that is not of this library: its own class
// under the interface's descriptor, whose transaction callback runs the
// script the test gives it. The script reads the request (positioned after
// the interface token) and writes the reply byte by byte; its result is the
// transaction's result.
class ScriptedBinder {
  public:
    using Script = std::function<binder_status_t(transaction_code_t code, const AParcel* request,
                                                 AParcel* reply)>;

    ScriptedBinder() : held(AIBinder_new(scriptedClass(), this)) {}
    ScriptedBinder(const ScriptedBinder&) = delete;
    ScriptedBinder& operator=(const ScriptedBinder&) = delete;

    void answer(Script next) {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(next);
    }

    const ::ndk::SpAIBinder& binder() const { return held; }

    // A new proxy on this binder, as fromBinder makes for a binder of the
    // interface that has no local object behind it.
    std::shared_ptr<BpTarvoAidlInterface> proxy() const {
        return ::ndk::SharedRefBase::make<BpTarvoAidlInterface>(held);
    }

    // The codes that reached the callback.
    std::vector<transaction_code_t> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }

  private:
    static AIBinder_Class* scriptedClass() {
        static AIBinder_Class* const clazz = AIBinder_Class_define(
                ITarvoAidlInterface::descriptor, [](void* args) { return args; },
                [](void* /*userData*/) {}, &ScriptedBinder::onTransact);
        return clazz;
    }

    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code,
                                      const AParcel* request, AParcel* reply) {
        auto* self = static_cast<ScriptedBinder*>(AIBinder_getUserData(binder));
        Script current;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->codes.push_back(code);
            current = self->script;
        }
        if (!current) return STATUS_UNKNOWN_TRANSACTION;
        return current(code, request, reply);
    }

    std::mutex mutex;
    Script script;
    std::vector<transaction_code_t> codes;
    ::ndk::SpAIBinder held;
};

// Writers for hand-built parcels, one value at a time.
inline void writeOkHeader(AParcel* parcel) {
    ::ndk::ScopedAStatus ok = ::ndk::ScopedAStatus::ok();
    ASSERT_EQ(AParcel_writeStatusHeader(parcel, ok.get()), STATUS_OK);
}

inline void writeHeader(AParcel* parcel, const ::ndk::ScopedAStatus& status) {
    ASSERT_EQ(AParcel_writeStatusHeader(parcel, status.get()), STATUS_OK);
}

inline void writeInt32s(AParcel* parcel, std::initializer_list<int32_t> values) {
    for (int32_t value : values)
        ASSERT_EQ(AParcel_writeInt32(parcel, value), STATUS_OK);
}

inline void writeString(AParcel* parcel, const std::string& text) {
    ASSERT_EQ(::ndk::AParcel_writeString(parcel, text), STATUS_OK);
}

inline void writeList(AParcel* parcel, const std::vector<int32_t>& values) {
    ASSERT_EQ(::ndk::AParcel_writeVector(parcel, values), STATUS_OK);
}

// The outcome of one hand-built transaction.
struct Exchange {
    binder_status_t result = STATUS_OK;
    ::ndk::ScopedAParcel reply;
};

// Sends `code` to `binder` with a request that `fill` writes after the
// interface token.
inline Exchange transactRaw(AIBinder* binder, transaction_code_t code,
                            const std::function<void(AParcel*)>& fill,
                            binder_flags_t flags = FLAG_PRIVATE_VENDOR) {
    Exchange exchange;
    ::ndk::ScopedAParcel request;
    exchange.result = AIBinder_prepareTransaction(binder, request.getR());
    if (exchange.result != STATUS_OK) return exchange;
    if (fill) fill(request.get());
    exchange.result = AIBinder_transact(binder, code, request.getR(), exchange.reply.getR(), flags);
    return exchange;
}

// Reads a reply value by value; every read must succeed.
class ReplyReader {
  public:
    explicit ReplyReader(const AParcel* parcel) : parcel(parcel) {}

    ::ndk::ScopedAStatus header() {
        ::ndk::ScopedAStatus status;
        EXPECT_EQ(AParcel_readStatusHeader(parcel, status.getR()), STATUS_OK);
        return status;
    }

    int32_t int32() {
        int32_t value = 0;
        EXPECT_EQ(AParcel_readInt32(parcel, &value), STATUS_OK);
        return value;
    }

    std::string string() {
        std::string value;
        EXPECT_EQ(::ndk::AParcel_readString(parcel, &value), STATUS_OK);
        return value;
    }

    bool atEnd() const { return AParcel_getDataPosition(parcel) == AParcel_getDataSize(parcel); }

  private:
    const AParcel* parcel;
};

// The two metadata calls answer this library's version 1 and its hash.
inline void expectVersionOneAndTheHash(ITarvoAidlInterface& object) {
    int32_t version = 0;
    std::string hash;
    EXPECT_TRUE(object.getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(object.getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, ITarvoAidlInterface::hash);
}

// Reports its end on stderr, where a death test can see it, with what hash
// holds then: the release comes before hash is destroyed.
class LoudDefault : public ITarvoAidlInterfaceDefault {
  public:
    ~LoudDefault() override {
        std::fprintf(stderr, "default implementation released, hash %s\n",
                     ITarvoAidlInterface::hash.c_str());
    }
};

// A default implementation installed for the rest of a process is released
// when the process exits, while the interface's hash still holds.
inline void expectDefaultImplementationReleasedAtExit() {
    EXPECT_EXIT(
            {
                ITarvoAidlInterface::setDefaultImpl(::ndk::SharedRefBase::make<LoudDefault>());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            "default implementation released, hash " + ITarvoAidlInterface::hash);
}

}  // namespace orbatune::test
