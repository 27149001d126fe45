/*
 * Plays scripted answers for three operations and records each call. An operation method copies
 * its arguments into a Call, passes it to answerFor(), sleeps for the answer's delay and then
 * makes the status. answerFor() logs the call and picks the answer under one lock, taking queued
 * answers before the fallback. That lock guards both the scripts and the log, so a test may
 * script, inspect or wait while calls arrive on other threads.
 */
#include <aidl/vendor/zorvik/hardware/orbatune/testing/FakeTarvoService.h>

#include <android/binder_ibinder.h>
#include <binder_host.h>

#include <ostream>
#include <thread>
#include <utility>

namespace aidl::vendor::zorvik::hardware::orbatune {
namespace {

// The enumerator's value is the index into scripts_, so that container needs a slot for each
// operation and the values must stay dense.
size_t indexOf(FakeTarvoService::Operation operation) {
    return static_cast<size_t>(operation);
}

void printList(const std::vector<int32_t>& list, std::ostream* os) {
    *os << "[";
    for (size_t i = 0; i < list.size(); ++i)
        *os << (i == 0 ? "" : ", ") << list[i];
    *os << "]";
}

}  // namespace

// Compares all fields, including those the operation does not use. An expected Call must leave
// such fields at their initial values to match a recorded one.
bool FakeTarvoService::Call::operator==(const Call& other) const {
    return operation == other.operation && code == other.code && text == other.text &&
           params == other.params && keys == other.keys && values == other.values;
}

FakeTarvoService::FakeTarvoService() {}

FakeTarvoService::~FakeTarvoService() {}

void FakeTarvoService::enqueue(Operation operation, FakeAnswer answer) {
    const std::lock_guard<std::mutex> hold(lock_);
    scripts_[indexOf(operation)].queued.push_back(std::move(answer));
}

// Without kDrop, answers already queued are still played before the new fallback. Both changes
// happen under one lock, so no call can see the new fallback with a queue that is about to be
// dropped.
void FakeTarvoService::setDefault(Operation operation, FakeAnswer answer, QueuedAnswers queued) {
    const std::lock_guard<std::mutex> hold(lock_);
    Script& script = scripts_[indexOf(operation)];
    script.fallback = std::move(answer);
    if (queued == QueuedAnswers::kDrop) script.queued.clear();
}

std::vector<FakeTarvoService::Call> FakeTarvoService::calls() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

std::vector<FakeTarvoService::Call> FakeTarvoService::callsOf(Operation operation) const {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<Call> found;
    for (const Call& call : calls_) {
        if (call.operation == operation) found.push_back(call);
    }
    return found;
}

// Counts the calls now in the log, so one that already holds enough returns at once. On timeout
// the result is the condition's final value. The wait releases the lock while it sleeps, which
// lets answerFor() add calls.
bool FakeTarvoService::waitForCalls(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(lock_);
    return callArrived_.wait_for(hold, timeout, [&] { return calls_.size() >= count; });
}

// Scripts and fallbacks stay as they are. Later waitForCalls() counts start again from the emptied
// log.
void FakeTarvoService::clearCalls() {
    const std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
}

std::shared_ptr<ITarvoAidlInterface> FakeTarvoService::newLoopbackClient() {
    const ::ndk::SpAIBinder local = asBinder();
    if (local.get() == nullptr) return nullptr;
    // A proxy is needed because fromBinder() on the local binder would hand back this very object,
    // and calls would then skip the transaction path. The SpAIBinder takes over the reference to
    // the new proxy.
    const ::ndk::SpAIBinder remote(ABinderHost_newLoopbackProxy(local.get()));
    if (remote.get() == nullptr) return nullptr;
    return ITarvoAidlInterface::fromBinder(remote);
}

FakeAnswer FakeTarvoService::answerFor(Call call) {
    // Read before the call is moved into the log below.
    const size_t index = indexOf(call.operation);
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
    // Woken for every call: waiters look at the count themselves.
    callArrived_.notify_all();
    Script& script = scripts_[index];
    // The fallback is copied and can be played without end, while a queued answer is used up. With
    // A and B queued, three calls get A, B and then the fallback.
    if (script.queued.empty()) return script.fallback;
    FakeAnswer answer = std::move(script.queued.front());
    script.queued.pop_front();
    return answer;
}

::ndk::ScopedAStatus FakeTarvoService::tarvoEvent(int32_t in_code, const std::string& in_text,
                                                  const std::vector<int32_t>& in_params) {
    Call call;
    call.operation = Operation::kTarvoEvent;
    call.code = in_code;
    call.text = in_text;
    call.params = in_params;
    const FakeAnswer answer = answerFor(std::move(call));
    // The call is already logged and the lock released, so a waiter sees the call while its answer
    // is still pending, and a slow answer does not hold up other calls.
    std::this_thread::sleep_for(answer.delay());
    return answer.makeStatus();
}

::ndk::ScopedAStatus FakeTarvoService::tarvoGetConfig(const std::vector<int32_t>& in_request,
                                                      StatusAidl* out_status,
                                                      ConfigsAidl* out_configs) {
    Call call;
    call.operation = Operation::kTarvoGetConfig;
    call.keys = in_request;
    const FakeAnswer answer = answerFor(std::move(call));
    std::this_thread::sleep_for(answer.delay());
    // Depends on the results flag, not on the kind of status; an answer without results leaves the
    // caller's records alone.
    if (answer.hasResults()) {
        *out_status = answer.status();
        *out_configs = answer.configs();
    }
    return answer.makeStatus();
}

::ndk::ScopedAStatus FakeTarvoService::tarvoSetConfig(int32_t in_code,
                                                      const std::vector<int32_t>& in_firstList,
                                                      const std::vector<int32_t>& in_secondList) {
    Call call;
    call.operation = Operation::kTarvoSetConfig;
    call.code = in_code;
    // keys holds the first list here and the request in tarvoGetConfig.
    call.keys = in_firstList;
    call.values = in_secondList;
    const FakeAnswer answer = answerFor(std::move(call));
    std::this_thread::sleep_for(answer.delay());
    return answer.makeStatus();
}

const char* operationName(FakeTarvoService::Operation operation) {
    switch (operation) {
        case FakeTarvoService::Operation::kTarvoEvent:
            return "tarvoEvent";
        case FakeTarvoService::Operation::kTarvoGetConfig:
            return "tarvoGetConfig";
        case FakeTarvoService::Operation::kTarvoSetConfig:
            return "tarvoSetConfig";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown operation";
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Only the
// arguments the operation carries are printed: an event with code 3, text t and params 1 and 2
// gives tarvoEvent(3, "t", [1, 2]).
void PrintTo(const FakeTarvoService::Call& call, std::ostream* os) {
    *os << operationName(call.operation) << "(";
    switch (call.operation) {
        case FakeTarvoService::Operation::kTarvoEvent:
            *os << call.code << ", \"" << call.text << "\", ";
            printList(call.params, os);
            break;
        case FakeTarvoService::Operation::kTarvoGetConfig:
            printList(call.keys, os);
            break;
        case FakeTarvoService::Operation::kTarvoSetConfig:
            *os << call.code << ", ";
            printList(call.keys, os);
            *os << ", ";
            printList(call.values, os);
            break;
    }
    *os << ")";
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
