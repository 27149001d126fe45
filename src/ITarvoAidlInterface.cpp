// The interface unit of ITarvoAidlInterface: the interface's statics, the
// default implementation, the stub and its binder class, the transaction
// callback of that class, and the client proxy.

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "RecordBodies.h"
#include "SpareLists.h"

namespace aidl::vendor::zorvik::hardware::orbatune {

// A constant, set before any initialiser of this unit runs.
const char* ITarvoAidlInterface::descriptor = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface";

namespace {

using ::ndk::ScopedAParcel;
using ::ndk::ScopedAStatus;
using ::ndk::SpAIBinder;

// Every transaction of the interface crosses the vendor boundary.
constexpr binder_flags_t kTwoWayFlags = FLAG_PRIVATE_VENDOR;
constexpr binder_flags_t kOneWayFlags = FLAG_PRIVATE_VENDOR | FLAG_ONEWAY;

// The present-marker written in front of every record of a reply.
constexpr int32_t kPresent = 1;

ScopedAStatus statusFromCode(binder_status_t code) {
    return ScopedAStatus(AStatus_fromStatus(code));
}

// The dispatch is called by the runtime through a C callback, and the proxy
// is called by code that expects status results only, so an exhausted heap
// must end as a status, not as an exception leaving the library.
template <typename Body>
binder_status_t codeWithoutThrowing(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

template <typename Body>
ScopedAStatus statusWithoutThrowing(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return statusFromCode(STATUS_NO_MEMORY);
    }
}

binder_status_t noArguments(AParcel* /*request*/) {
    return STATUS_OK;
}

binder_status_t noResults(const AParcel* /*reply*/) {
    return STATUS_OK;
}

// Reads one record of a reply: its present-marker, then its framed body.
template <typename Record>
binder_status_t readPresentRecord(const AParcel* reply, Record* record) {
    int32_t marker = 0;
    binder_status_t rc = AParcel_readInt32(reply, &marker);
    if (rc != STATUS_OK) return rc;
    // Only 0 means absent: any other marker is read as present.
    if (marker == 0) return STATUS_UNEXPECTED_NULL;
    // Record::readFromParcel's own body.
    return internal::readBody(reply, record);
}

// One transaction of the proxy, the same sequence for every operation.
// `writeArguments(request)` fills the request; `readResults(reply)` reads a
// two-way reply after an ok status header; `callDefault(impl)` repeats the
// call on the default implementation when the remote side does not know the
// code. The reply parcel is deleted before the request parcel on every path.
template <typename WriteArguments, typename ReadResults, typename CallDefault>
ScopedAStatus transactOnce(BpTarvoAidlInterface& proxy, transaction_code_t code,
                           binder_flags_t flags, WriteArguments&& writeArguments,
                           ReadResults&& readResults, CallDefault&& callDefault) {
    ScopedAStatus result;
    ScopedAParcel request;
    ScopedAParcel reply;
    // One reference for the whole transaction, released after both parcels.
    const SpAIBinder binder = proxy.asBinder();

    binder_status_t rc = AIBinder_prepareTransaction(binder.get(), request.getR());
    if (rc == STATUS_OK) rc = writeArguments(request.get());
    if (rc == STATUS_OK) {
        rc = AIBinder_transact(binder.get(), code, request.getR(), reply.getR(), flags);
        if (rc == STATUS_UNKNOWN_TRANSACTION) {
            // A reference of the call's own: setDefaultImpl may replace the
            // slot on another thread while the fallback runs.
            const std::shared_ptr<ITarvoAidlInterface> fallback =
                    std::atomic_load(&ITarvoAidlInterface::getDefaultImpl());
            if (fallback != nullptr) {
                // Every return is of `result`, so it is built in place.
                result = callDefault(*fallback);
                return result;
            }
        }
    }
    if (rc == STATUS_OK && (flags & FLAG_ONEWAY) == 0) {
        rc = AParcel_readStatusHeader(reply.get(), result.getR());
        // The remote side's own error travels back unchanged.
        if (rc == STATUS_OK && !AStatus_isOk(result.get())) return result;
        if (rc == STATUS_OK) rc = readResults(reply.get());
        // The ok header already gave `result` the ok status.
        if (rc == STATUS_OK) return result;
    }
    result.set(AStatus_fromStatus(rc));
    return result;
}

// Writes the status header of a two-way reply and, only when the status is
// ok, the results. `status` belongs to the caller.
template <typename WriteResults>
binder_status_t writeReply(AParcel* out, const ScopedAStatus& status, WriteResults&& writeResults) {
    // A default-made status holds no handle; it cannot travel, like any
    // other status that is not a remote error.
    if (status.get() == nullptr) return STATUS_UNKNOWN_ERROR;
    binder_status_t rc = AParcel_writeStatusHeader(out, status.get());
    if (rc != STATUS_OK) return rc;
    // The failure travels inside the header; the transaction itself worked.
    if (!AStatus_isOk(status.get())) return STATUS_OK;
    return writeResults();
}

binder_status_t dispatch(AIBinder* binder, transaction_code_t code, const AParcel* in,
                         AParcel* out) {
    // Held for the whole call: the binder may lose its last strong
    // reference, and with it the user data's, while the service runs. The
    // class vouches for the object's type.
    const std::shared_ptr<::ndk::ICInterface> held = ::ndk::ICInterface::asInterface(binder);
    BnTarvoAidlInterface* const service = static_cast<BnTarvoAidlInterface*>(held.get());

    switch (code) {
        case ITarvoAidlInterface::TRANSACTION_tarvoEvent: {
            int32_t inCode = 0;
            std::string text;
            internal::BorrowedList borrowedParams;
            std::vector<int32_t>& params = borrowedParams.get();
            binder_status_t rc = AParcel_readInt32(in, &inCode);
            if (rc != STATUS_OK) return rc;
            rc = ::ndk::AParcel_readString(in, &text);
            if (rc != STATUS_OK) return rc;
            rc = ::ndk::AParcel_readVector(in, &params);
            if (rc != STATUS_OK) return rc;
            if (service == nullptr) return STATUS_DEAD_OBJECT;
            // One-way: nobody waits for the service's answer.
            (void)service->tarvoEvent(inCode, text, params);
            return STATUS_OK;
        }
        case ITarvoAidlInterface::TRANSACTION_tarvoGetConfig: {
            internal::BorrowedList borrowedRequest;
            internal::BorrowedList borrowedValues;
            std::vector<int32_t>& request = borrowedRequest.get();
            StatusAidl status;
            ConfigsAidl configs;
            // Given back before the list that lent it.
            const internal::LentStorage lentValues(configs.values, borrowedValues);
            binder_status_t rc = ::ndk::AParcel_readVector(in, &request);
            if (rc != STATUS_OK) return rc;
            if (service == nullptr) return STATUS_DEAD_OBJECT;
            const ScopedAStatus result = service->tarvoGetConfig(request, &status, &configs);
            return writeReply(out, result, [&] {
                binder_status_t written = AParcel_writeInt32(out, kPresent);
                if (written != STATUS_OK) return written;
                // The records' writeToParcel bodies.
                written = internal::writeBody(out, status);
                if (written != STATUS_OK) return written;
                written = AParcel_writeInt32(out, kPresent);
                if (written != STATUS_OK) return written;
                return internal::writeBody(out, configs);
            });
        }
        case ITarvoAidlInterface::TRANSACTION_tarvoSetConfig: {
            int32_t inCode = 0;
            internal::BorrowedList borrowedFirst;
            internal::BorrowedList borrowedSecond;
            std::vector<int32_t>& firstList = borrowedFirst.get();
            std::vector<int32_t>& secondList = borrowedSecond.get();
            binder_status_t rc = AParcel_readInt32(in, &inCode);
            if (rc != STATUS_OK) return rc;
            rc = ::ndk::AParcel_readVector(in, &firstList);
            if (rc != STATUS_OK) return rc;
            rc = ::ndk::AParcel_readVector(in, &secondList);
            if (rc != STATUS_OK) return rc;
            if (service == nullptr) return STATUS_DEAD_OBJECT;
            (void)service->tarvoSetConfig(inCode, firstList, secondList);
            return STATUS_OK;
        }
        // The meta transactions are answered from the constants, so no
        // service can change them, and they need no service object.
        case ITarvoAidlInterface::TRANSACTION_getInterfaceHash: {
            const std::string hashCopy = ITarvoAidlInterface::hash;
            const ScopedAStatus ok(AStatus_newOk());
            return writeReply(out, ok, [&] { return ::ndk::AParcel_writeString(out, hashCopy); });
        }
        case ITarvoAidlInterface::TRANSACTION_getInterfaceVersion: {
            const ScopedAStatus ok(AStatus_newOk());
            return writeReply(
                    out, ok, [&] { return AParcel_writeInt32(out, ITarvoAidlInterface::version); });
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t _aidl_vendor_zorvik_hardware_orbatune_ITarvoAidlInterface_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return codeWithoutThrowing([&] { return dispatch(binder, code, in, out); });
}

// Load-time state, in the order it must come into being: hash (defined
// earlier in this unit, by the interface's header) first, then the binder
// class, then default_impl. Destruction at exit runs in reverse, so the
// default implementation is released while hash still exists.
const AIBinder_Class* const binderClass = ::ndk::ICInterface::defineClass(
        ITarvoAidlInterface::descriptor,
        _aidl_vendor_zorvik_hardware_orbatune_ITarvoAidlInterface_onTransact);

}  // namespace

std::shared_ptr<ITarvoAidlInterface> ITarvoAidlInterface::default_impl;

ITarvoAidlInterface::ITarvoAidlInterface() {}

ITarvoAidlInterface::~ITarvoAidlInterface() {}

namespace {

// fromBinder, telling apart the binder that is no interface of this kind
// (STATUS_OK, empty) from the proxy that memory could not be had for
// (STATUS_NO_MEMORY, empty).
binder_status_t lookUp(const SpAIBinder& binder, std::shared_ptr<ITarvoAidlInterface>* found) {
    found->reset();
    // False for null and for a binder of another interface.
    if (!AIBinder_associateClass(binder.get(), binderClass)) return STATUS_OK;
    // The association vouches for the local object's type.
    std::shared_ptr<::ndk::ICInterface> local = ::ndk::ICInterface::asInterface(binder.get());
    if (local != nullptr) {
        auto* const object = static_cast<ITarvoAidlInterface*>(local.get());
        *found = std::shared_ptr<ITarvoAidlInterface>(std::move(local), object);
        return STATUS_OK;
    }
    // make() throws nothing: it is empty when memory is exhausted.
    *found = ::ndk::SharedRefBase::make<BpTarvoAidlInterface>(binder);
    return *found != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}

// Set by the default implementation's asBinder, which has no binder by
// design; any other local object of the interface gives none only when
// memory is exhausted.
thread_local bool tNoBinderByDesign = false;

}  // namespace

std::shared_ptr<ITarvoAidlInterface> ITarvoAidlInterface::fromBinder(const SpAIBinder& binder) {
    std::shared_ptr<ITarvoAidlInterface> found;
    (void)lookUp(binder, &found);
    return found;
}

binder_status_t ITarvoAidlInterface::writeToParcel(
        AParcel* parcel, const std::shared_ptr<ITarvoAidlInterface>& instance) {
    if (instance == nullptr) return AParcel_writeStrongBinder(parcel, nullptr);
    tNoBinderByDesign = false;
    const SpAIBinder binder = instance->asBinder();
    // Without a class no service has a binder (it travels as null); with
    // one, a stub without a binder is a stub out of memory, never null.
    if (binder.get() == nullptr && binderClass != nullptr && !tNoBinderByDesign) {
        return STATUS_NO_MEMORY;
    }
    return AParcel_writeStrongBinder(parcel, binder.get());
}

binder_status_t ITarvoAidlInterface::readFromParcel(
        const AParcel* parcel, std::shared_ptr<ITarvoAidlInterface>* instance) {
    SpAIBinder binder;
    binder_status_t rc = AParcel_readStrongBinder(parcel, binder.getR());
    if (rc != STATUS_OK) return rc;
    std::shared_ptr<ITarvoAidlInterface> found;
    rc = lookUp(binder, &found);
    // Like a failed read, a failed lookup leaves the caller's pointer alone.
    if (rc != STATUS_OK) return rc;
    *instance = std::move(found);
    return STATUS_OK;
}

bool ITarvoAidlInterface::setDefaultImpl(const std::shared_ptr<ITarvoAidlInterface>& impl) {
    if (impl == nullptr) return false;
    // The slot takes its reference to the new object before it drops the
    // old one; a fallback running on the old one holds its own reference.
    std::atomic_store(&default_impl, impl);
    return true;
}

const std::shared_ptr<ITarvoAidlInterface>& ITarvoAidlInterface::getDefaultImpl() {
    return default_impl;
}

ScopedAStatus ITarvoAidlInterfaceDefault::tarvoEvent(int32_t /*in_code*/,
                                                     const std::string& /*in_text*/,
                                                     const std::vector<int32_t>& /*in_params*/) {
    return statusFromCode(STATUS_UNKNOWN_TRANSACTION);
}

ScopedAStatus ITarvoAidlInterfaceDefault::tarvoGetConfig(const std::vector<int32_t>& /*in_request*/,
                                                         StatusAidl* /*out_status*/,
                                                         ConfigsAidl* /*out_configs*/) {
    return statusFromCode(STATUS_UNKNOWN_TRANSACTION);
}

ScopedAStatus ITarvoAidlInterfaceDefault::tarvoSetConfig(
        int32_t /*in_code*/, const std::vector<int32_t>& /*in_firstList*/,
        const std::vector<int32_t>& /*in_secondList*/) {
    return statusFromCode(STATUS_UNKNOWN_TRANSACTION);
}

ScopedAStatus ITarvoAidlInterfaceDefault::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = 0;
    return ScopedAStatus(AStatus_newOk());
}

ScopedAStatus ITarvoAidlInterfaceDefault::getInterfaceHash(std::string* _aidl_return) {
    _aidl_return->clear();
    return ScopedAStatus(AStatus_newOk());
}

SpAIBinder ITarvoAidlInterfaceDefault::asBinder() {
    tNoBinderByDesign = true;
    return SpAIBinder();
}

bool ITarvoAidlInterfaceDefault::isRemote() {
    return false;
}

BnTarvoAidlInterface::BnTarvoAidlInterface() {}

BnTarvoAidlInterface::~BnTarvoAidlInterface() {}

ScopedAStatus BnTarvoAidlInterface::getInterfaceVersion(int32_t* _aidl_return) {
    *_aidl_return = ITarvoAidlInterface::version;
    return ScopedAStatus(AStatus_newOk());
}

ScopedAStatus BnTarvoAidlInterface::getInterfaceHash(std::string* _aidl_return) {
    return statusWithoutThrowing([&] {
        *_aidl_return = ITarvoAidlInterface::hash;
        return ScopedAStatus(AStatus_newOk());
    });
}

SpAIBinder BnTarvoAidlInterface::createBinder() {
    // Without a class no binder can be made; asBinder then hands out none.
    if (binderClass == nullptr) return SpAIBinder();
    // The class's creation hook takes the ICInterface the argument points to.
    SpAIBinder binder(AIBinder_new(binderClass, static_cast<::ndk::ICInterface*>(this)));
    if (binder.get() == nullptr) return binder;
    // The class's creation hook makes no record only when memory for it, or
    // for the object's first shared pointer, is exhausted: a binder that
    // reaches no object would answer every call with STATUS_DEAD_OBJECT, so
    // there is none. Dropping it destroys nothing, as it holds no object.
    if (AIBinder_getUserData(binder.get()) == nullptr) return SpAIBinder();
    // Marked before anyone else can see it.
    AIBinder_markVintfStability(binder.get());
    return binder;
}

BpTarvoAidlInterface::BpTarvoAidlInterface(const SpAIBinder& binder) : BpCInterface(binder) {}

BpTarvoAidlInterface::~BpTarvoAidlInterface() {}

ScopedAStatus BpTarvoAidlInterface::tarvoEvent(int32_t in_code, const std::string& in_text,
                                               const std::vector<int32_t>& in_params) {
    return statusWithoutThrowing([&] {
        return transactOnce(
                *this, TRANSACTION_tarvoEvent, kOneWayFlags,
                [&](AParcel* request) {
                    binder_status_t rc = AParcel_writeInt32(request, in_code);
                    if (rc != STATUS_OK) return rc;
                    rc = ::ndk::AParcel_writeString(request, in_text);
                    if (rc != STATUS_OK) return rc;
                    return ::ndk::AParcel_writeVector(request, in_params);
                },
                noResults,
                [&](ITarvoAidlInterface& impl) {
                    return impl.tarvoEvent(in_code, in_text, in_params);
                });
    });
}

ScopedAStatus BpTarvoAidlInterface::tarvoGetConfig(const std::vector<int32_t>& in_request,
                                                   StatusAidl* out_status,
                                                   ConfigsAidl* out_configs) {
    return statusWithoutThrowing([&] {
        return transactOnce(
                *this, TRANSACTION_tarvoGetConfig, kTwoWayFlags,
                [&](AParcel* request) { return ::ndk::AParcel_writeVector(request, in_request); },
                [&](const AParcel* reply) {
                    // In declaration order; a failure on configs leaves
                    // status filled in.
                    const binder_status_t rc = readPresentRecord(reply, out_status);
                    if (rc != STATUS_OK) return rc;
                    return readPresentRecord(reply, out_configs);
                },
                [&](ITarvoAidlInterface& impl) {
                    return impl.tarvoGetConfig(in_request, out_status, out_configs);
                });
    });
}

ScopedAStatus BpTarvoAidlInterface::tarvoSetConfig(int32_t in_code,
                                                   const std::vector<int32_t>& in_firstList,
                                                   const std::vector<int32_t>& in_secondList) {
    return statusWithoutThrowing([&] {
        return transactOnce(
                *this, TRANSACTION_tarvoSetConfig, kOneWayFlags,
                [&](AParcel* request) {
                    binder_status_t rc = AParcel_writeInt32(request, in_code);
                    if (rc != STATUS_OK) return rc;
                    rc = ::ndk::AParcel_writeVector(request, in_firstList);
                    if (rc != STATUS_OK) return rc;
                    return ::ndk::AParcel_writeVector(request, in_secondList);
                },
                noResults,
                [&](ITarvoAidlInterface& impl) {
                    return impl.tarvoSetConfig(in_code, in_firstList, in_secondList);
                });
    });
}

ScopedAStatus BpTarvoAidlInterface::getInterfaceVersion(int32_t* _aidl_return) {
    // Relaxed: the version is a value of its own and publishes nothing else.
    const int32_t known = cachedVersion.load(std::memory_order_relaxed);
    if (known != -1) {
        *_aidl_return = known;
        return statusFromCode(STATUS_OK);
    }
    return statusWithoutThrowing([&] {
        return transactOnce(
                *this, TRANSACTION_getInterfaceVersion, kTwoWayFlags, noArguments,
                [&](const AParcel* reply) {
                    const binder_status_t rc = AParcel_readInt32(reply, _aidl_return);
                    // Threads that ask at once each store what they got, and
                    // -1 leaves the cache where it was: not yet known.
                    if (rc == STATUS_OK)
                        cachedVersion.store(*_aidl_return, std::memory_order_relaxed);
                    return rc;
                },
                [&](ITarvoAidlInterface& impl) { return impl.getInterfaceVersion(_aidl_return); });
    });
}

ScopedAStatus BpTarvoAidlInterface::getInterfaceHash(std::string* _aidl_return) {
    // Held until the parcels are gone, so at most one hash transaction of
    // this proxy is outstanding.
    const std::lock_guard<std::mutex> lock(hashLock);
    return statusWithoutThrowing([&] {
        if (cachedHash != "-1") {
            *_aidl_return = cachedHash;
            return statusFromCode(STATUS_OK);
        }
        return transactOnce(
                *this, TRANSACTION_getInterfaceHash, kTwoWayFlags, noArguments,
                [&](const AParcel* reply) {
                    const binder_status_t rc = ::ndk::AParcel_readString(reply, _aidl_return);
                    // "-1" stays "not yet known"; anything else, the empty
                    // string included, is kept for the proxy's life.
                    if (rc == STATUS_OK) cachedHash = *_aidl_return;
                    return rc;
                },
                [&](ITarvoAidlInterface& impl) { return impl.getInterfaceHash(_aidl_return); });
    });
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
