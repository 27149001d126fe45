/*
 * FakeTarvoService: an in-process service of ITarvoAidlInterface whose
 * answers a test scripts, and which records every call it receives.
 *
 * Host-only: newLoopbackClient uses the host runtime's binder_host.h, so this
 * library does not build against a device's libbinder_ndk.
 *
 * Made with ndk::SharedRefBase::make<FakeTarvoService>(). Hand the client
 * either the fake itself (calls are plain C++ calls on the test's thread) or
 * newLoopbackClient() (calls cross the runtime: parcels, a connection inside
 * the process, the stub's dispatch on the runtime's serving threads, exactly
 * as from another process). Every method is safe to call from any thread,
 * also while operations run.
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/testing/FakeAnswer.h>

#include <android/binder_auto_utils.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune {

class FakeTarvoService : public BnTarvoAidlInterface {
  public:
    /* The operations a test scripts. getInterfaceVersion and
     * getInterfaceHash are answered by the interface library itself and
     * cannot be scripted: use MockTarvoAidlInterface for those. */
    enum class Operation { kTarvoEvent, kTarvoGetConfig, kTarvoSetConfig };

    /* One call the fake received, with its arguments. */
    struct Call {
        Operation operation = Operation::kTarvoEvent;
        int32_t code = 0;             // tarvoEvent's and tarvoSetConfig's code
        std::string text;             // tarvoEvent's text
        std::vector<int32_t> params;  // tarvoEvent's params
        std::vector<int32_t> keys;    // tarvoGetConfig's request, tarvoSetConfig's first list
        std::vector<int32_t> values;  // tarvoSetConfig's second list

        bool operator==(const Call& other) const;
    };

    FakeTarvoService();
    ~FakeTarvoService() override;

    /* Queues `answer` for the next call of `operation`: queued answers are
     * used once each, in order, before the default. */
    void enqueue(Operation operation, FakeAnswer answer);
    /* The answer of `operation` once its queue is empty (at first:
     * FakeAnswer::ok()). Also drops what is still queued for it when
     * `QueuedAnswers::kDrop` is given. */
    enum class QueuedAnswers { kKeep, kDrop };
    void setDefault(Operation operation, FakeAnswer answer,
                    QueuedAnswers queued = QueuedAnswers::kKeep);

    /* The calls received so far, in the order they arrived. */
    std::vector<Call> calls() const;
    /* Those of one operation. */
    std::vector<Call> callsOf(Operation operation) const;
    /* Waits until at least `count` calls have arrived, or `timeout` has
     * passed; true when they have. One-way calls through a proxy return to
     * the client once sent, so a test waits here before it looks at them. */
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout) const;
    void clearCalls();

    /* A client of this fake through a new remote binder that reaches it over
     * a connection inside this process; empty when the runtime cannot make
     * one. The client keeps the fake alive. */
    std::shared_ptr<ITarvoAidlInterface> newLoopbackClient();

    ::ndk::ScopedAStatus tarvoEvent(int32_t in_code, const std::string& in_text,
                                    const std::vector<int32_t>& in_params) override;
    ::ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& in_request,
                                        StatusAidl* out_status, ConfigsAidl* out_configs) override;
    ::ndk::ScopedAStatus tarvoSetConfig(int32_t in_code, const std::vector<int32_t>& in_firstList,
                                        const std::vector<int32_t>& in_secondList) override;

  private:
    static constexpr size_t kOperations = 3;

    struct Script {
        std::deque<FakeAnswer> queued;
        FakeAnswer fallback = FakeAnswer::ok();
    };

    // Records the call and hands out the answer it gets; the delay and the
    // status are the caller's business, outside the lock.
    FakeAnswer answerFor(Call call);

    mutable std::mutex lock_;
    mutable std::condition_variable callArrived_;
    std::array<Script, kOperations> scripts_;
    std::vector<Call> calls_;
};

/* "tarvoEvent", "tarvoGetConfig" or "tarvoSetConfig". */
const char* operationName(FakeTarvoService::Operation operation);

/* For gtest's messages: the operation and its arguments. */
void PrintTo(const FakeTarvoService::Call& call, std::ostream* os);

}  // namespace aidl::vendor::zorvik::hardware::orbatune
