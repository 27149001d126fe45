/*
 * Sends one fuzzed transaction to an in-process service and checks the result and reply against
 * what the service did. The service derives its status from an argument through `outcomeFor`, and
 * the checks apply the same function to the recorded request to learn which status to expect.
 * `dispatchToService` notes the call count, hands the input to `fuzzTarvoService`, and
 * `checkOutcome` then compares counts to tell whether an operation ran. The service object is
 * shared by all inputs, so its count and last request carry over from one input to the next.
 */
#include "FuzzService.h"

#include <aidl/vendor/zorvik/hardware/orbatune/fuzzing/TarvoServiceFuzzer.h>

#include <android/binder_ibinder.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

#include <atomic>
#include <mutex>
#include <string>

#include "FuzzCheck.h"

namespace orbatune::fuzz {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::FuzzedTransaction;
using aidl::vendor::zorvik::hardware::orbatune::fuzzTarvoService;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// Flags outside this set must make the transaction fail without a call; `checkOutcome` tests that
// before any other rule.
constexpr uint32_t kKnownFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;

// The order matters: `outcomeFor` casts a remainder of 0 to 3 straight to this type, so a new
// enumerator also needs a new divisor there.
enum class Outcome { kOk, kServiceSpecific, kException, kTransportFailure };

// The cast to unsigned comes before the remainder because a negative selector would otherwise give
// a negative one. For example, -1 becomes 4294967295, whose remainder is 3, kTransportFailure.
Outcome outcomeFor(int32_t selector) {
    return static_cast<Outcome>(static_cast<uint32_t>(selector) % 4);
}

// The service-specific error is the selector itself, so the reply can be checked for the exact
// number: 5 leaves remainder 1 and comes back as error 5. Such a selector is never zero, since its
// remainder is 1.
ndk::ScopedAStatus statusFor(int32_t selector) {
    switch (outcomeFor(selector)) {
        case Outcome::kOk:
            return ndk::ScopedAStatus::ok();
        case Outcome::kServiceSpecific:
            return ndk::ScopedAStatus::fromServiceSpecificError(selector);
        case Outcome::kException:
            return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "refused");
        case Outcome::kTransportFailure:
            return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE);
    }
    return ndk::ScopedAStatus::ok();
}

// The socket fuzzer's service serves on the runtime's threads, several at
// once; the dispatch fuzzer's calls run on the fuzzer's own thread.
class FuzzService : public BnTarvoAidlInterface {
  public:
    // The status varies with `code` even though the operation is one-way. With code 5 the service
    // returns an error, yet `checkOutcome` still wants STATUS_OK as the result, which shows that
    // the status was discarded.
    ndk::ScopedAStatus tarvoEvent(int32_t code, const std::string&,
                                  const std::vector<int32_t>&) override {
        ++calls;
        return statusFor(code);
    }

    ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl* status,
                                      ConfigsAidl* configs) override {
        ++calls;
        // Tested before the records are filled below, so values left over from an earlier call
        // would be noticed.
        FUZZ_CHECK(status->code == 0 && configs->values.empty(),
                   "service handed records that are not fresh");
        {
            const std::lock_guard<std::mutex> guard(lastRequestLock);
            lastRequest = request;
        }
        // Both records are filled whatever the status will be. The request {4, 7} gives code 2,
        // values {4, 7} and outcome kOk, so the reply must carry both; for {5, 7} the same filling
        // happens, but the reply must end after the error status.
        status->code = static_cast<int32_t>(request.size());
        configs->values = request;
        // An empty request has no first element to select by and counts as selector 0, which is
        // kOk. The checks repeat this rule and must change together with it.
        return statusFor(request.empty() ? 0 : request[0]);
    }

    ndk::ScopedAStatus tarvoSetConfig(int32_t code, const std::vector<int32_t>&,
                                      const std::vector<int32_t>&) override {
        ++calls;
        return statusFor(code);
    }

    // Returns a copy and leaves the stored request in place until the next tarvoGetConfig replaces
    // it. The caller must therefore know that a call took place, or it may get the request of an
    // earlier input.
    std::vector<int32_t> takeLastRequest() {
        const std::lock_guard<std::mutex> guard(lastRequestLock);
        return lastRequest;
    }

    // Raised on entry to each of the three operations, whatever status they return. It is never
    // reset, so only the difference between two readings says anything.
    std::atomic<int> calls{0};

  private:
    std::mutex lastRequestLock;
    std::vector<int32_t> lastRequest;
};

FuzzService& service() {
    // Made once and never released: the binder is the same for every input,
    // as a long-running service's is, and nothing runs down at exit.
    static const auto* const instance =
            new std::shared_ptr<FuzzService>(ndk::SharedRefBase::make<FuzzService>());
    return **instance;
}

// Reads the reply front to back from its current position: status header first, then the records
// if the outcome is kOk. The final check relies on each case having consumed everything it
// expects.
void checkReplyOfGetConfig(const AParcel* reply, const std::vector<int32_t>& request) {
    AStatus* rawStatus = nullptr;
    FUZZ_CHECK(AParcel_readStatusHeader(reply, &rawStatus) == STATUS_OK,
               "reply of tarvoGetConfig has no status header");
    // Takes ownership of the raw status, which is then freed on return.
    const ndk::ScopedAStatus status(rawStatus);
    const Outcome outcome = outcomeFor(request.empty() ? 0 : request[0]);
    switch (outcome) {
        case Outcome::kServiceSpecific:
            // Indexing is in bounds here: an empty request maps to kOk and cannot reach this case.
            FUZZ_CHECK(status.getExceptionCode() == EX_SERVICE_SPECIFIC &&
                               status.getServiceSpecificError() == request[0],
                       "reply does not carry the service's specific error");
            break;
        case Outcome::kException:
            FUZZ_CHECK(status.getExceptionCode() == EX_ILLEGAL_ARGUMENT,
                       "reply does not carry the service's exception");
            break;
        case Outcome::kOk: {
            FUZZ_CHECK(status.isOk(), "reply does not carry the service's ok status");
            int32_t marker = 0;
            StatusAidl statusRecord;
            ConfigsAidl configs;
            // Each record is preceded by a marker that must be 1. The && chain keeps the reads in
            // wire order and stops at the first failure.
            FUZZ_CHECK(AParcel_readInt32(reply, &marker) == STATUS_OK && marker == 1 &&
                               statusRecord.readFromParcel(reply) == STATUS_OK &&
                               AParcel_readInt32(reply, &marker) == STATUS_OK && marker == 1 &&
                               configs.readFromParcel(reply) == STATUS_OK,
                       "reply of tarvoGetConfig does not hold both records");
            FUZZ_CHECK(statusRecord.code == static_cast<int32_t>(request.size()) &&
                               configs.values == request,
                       "reply's records are not what the service left in them");
            break;
        }
        case Outcome::kTransportFailure:
            FUZZ_CHECK(false, "a transport failure was written as a reply");
    }
    // After an error status this also proves that no out record was written, although the service
    // had filled both.
    FUZZ_CHECK(AParcel_getDataPosition(reply) == AParcel_getDataSize(reply),
               "reply holds more than the status and the results");
}

// Expects `code` to be one of the two meta operations, since anything other than the version code
// is checked as a hash.
void checkMetaReply(uint32_t code, const AParcel* reply) {
    AStatus* rawStatus = nullptr;
    FUZZ_CHECK(AParcel_readStatusHeader(reply, &rawStatus) == STATUS_OK,
               "meta reply has no status header");
    const ndk::ScopedAStatus status(rawStatus);
    FUZZ_CHECK(status.isOk(), "meta reply's status is not ok");
    if (code == ITarvoAidlInterface::TRANSACTION_getInterfaceVersion) {
        int32_t version = 0;
        FUZZ_CHECK(AParcel_readInt32(reply, &version) == STATUS_OK &&
                           version == ITarvoAidlInterface::version,
                   "service answered a version other than the library's");
    } else {
        std::string hash;
        FUZZ_CHECK(AParcel_readString(reply, &hash, ndk::AParcel_stdStringAllocator) == STATUS_OK &&
                           hash == ITarvoAidlInterface::hash,
                   "service answered a hash other than the library's");
    }
    FUZZ_CHECK(AParcel_getDataPosition(reply) == AParcel_getDataSize(reply),
               "meta reply holds more than its answer");
}

// The interface's rules for one transaction; `callsBefore` is the service's
// call count from before it was sent.
void checkOutcome(FuzzService& service, int callsBefore, const FuzzedTransaction& sent) {
    // The runtime refuses flags it does not know before the service sees
    // anything; every rule below is about transactions it delivers.
    if ((sent.flags & ~kKnownFlags) != 0) {
        FUZZ_CHECK(sent.result != STATUS_OK && service.calls == callsBefore,
                   "transaction with unknown flags was delivered");
        return;
    }
    // Holds for this transaction only while no other thread calls the same service, because the
    // count does not say who raised it.
    const bool called = service.calls != callsBefore;
    // What a one-way call's sender learns is the runtime's business; the
    // interface's rules show in the result and reply of two-way calls.
    if ((sent.flags & FLAG_ONEWAY) != 0) return;
    if (sent.header == FuzzedTransaction::Header::kNone) {
        // A request the service reads must have had the right header; one
        // it does not read must not succeed, unless the runtime answered it.
        if (!called && sent.code >= FIRST_CALL_TRANSACTION && sent.code <= LAST_CALL_TRANSACTION) {
            FUZZ_CHECK(sent.result != STATUS_OK ||
                               sent.code == ITarvoAidlInterface::TRANSACTION_getInterfaceVersion ||
                               sent.code == ITarvoAidlInterface::TRANSACTION_getInterfaceHash,
                       "request without the interface's header succeeded");
        }
        return;
    }
    switch (sent.code) {
        case ITarvoAidlInterface::TRANSACTION_tarvoEvent:
        case ITarvoAidlInterface::TRANSACTION_tarvoSetConfig:
            // One-way by contract whatever the flags: the service's status is
            // discarded, and a request that cannot be read reaches nobody.
            FUZZ_CHECK(called == (sent.result == STATUS_OK),
                       "one-way operation's call and result disagree");
            if (sent.reply != nullptr) {
                FUZZ_CHECK(AParcel_getDataSize(sent.reply) == 0, "one-way operation wrote a reply");
            }
            break;
        case ITarvoAidlInterface::TRANSACTION_tarvoGetConfig: {
            // Settled before the last request is fetched, because without a call that request
            // would belong to an earlier transaction.
            if (!called) {
                FUZZ_CHECK(sent.result != STATUS_OK,
                           "tarvoGetConfig not called, yet the result is ok");
                break;
            }
            const std::vector<int32_t> request = service.takeLastRequest();
            if (outcomeFor(request.empty() ? 0 : request[0]) == Outcome::kTransportFailure) {
                // STATUS_BAD_VALUE is what `statusFor` returns for this outcome. The reply is not
                // examined, as the status has to appear as the transaction's result.
                FUZZ_CHECK(sent.result == STATUS_BAD_VALUE,
                           "a service's transport failure is not the transaction's result");
                break;
            }
            FUZZ_CHECK(sent.result == STATUS_OK,
                       "tarvoGetConfig was called, yet the result is an error");
            FUZZ_CHECK(sent.reply != nullptr, "two-way transaction without a reply");
            checkReplyOfGetConfig(sent.reply, request);
            break;
        }
        case ITarvoAidlInterface::TRANSACTION_getInterfaceVersion:
        case ITarvoAidlInterface::TRANSACTION_getInterfaceHash:
            // These codes have to be answered without entering any of the service's operations, so
            // the count must stand still while the result is ok.
            FUZZ_CHECK(!called, "the service was asked a meta operation");
            FUZZ_CHECK(sent.result == STATUS_OK, "meta operation failed");
            FUZZ_CHECK(sent.reply != nullptr, "two-way transaction without a reply");
            checkMetaReply(sent.code, sent.reply);
            break;
        default:
            FUZZ_CHECK(!called, "an unknown code reached the service");
            // Codes of the call range the interface does not know; codes
            // above it are the runtime's own.
            if (sent.code >= FIRST_CALL_TRANSACTION && sent.code <= LAST_CALL_TRANSACTION) {
                FUZZ_CHECK(sent.result == STATUS_UNKNOWN_TRANSACTION,
                           "unknown code not answered with STATUS_UNKNOWN_TRANSACTION");
                if (sent.reply != nullptr) {
                    FUZZ_CHECK(AParcel_getDataSize(sent.reply) == 0, "unknown code wrote a reply");
                }
            }
            break;
    }
}

}  // namespace

// Shares the service object with `dispatchToService`, so calls made through this binder raise the
// same count.
ndk::SpAIBinder fuzzServiceBinder() {
    return service().asBinder();
}

void dispatchToService(const uint8_t* data, size_t size) {
    FuzzService& target = service();
    const ndk::SpAIBinder binder = target.asBinder();
    FUZZ_CHECK(binder.get() != nullptr, "service has no binder");
    // Must be read before the transaction is sent; read later, it would include the call and
    // `checkOutcome` would take the operation as not called.
    const int callsBefore = target.calls.load();
    fuzzTarvoService(binder.get(), data, size, [&](const FuzzedTransaction& sent) {
        checkOutcome(target, callsBefore, sent);
    });
}

}  // namespace orbatune::fuzz
