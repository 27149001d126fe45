/*
 * ITarvoAidlInterface, version 1: the interface of the vendor performance
 * service, with its process-wide constants, its default-implementation slot
 * and ITarvoAidlInterfaceDefault.
 *
 * The order of the virtual operations below is part of the binary interface:
 * binaries built against this header call them by slot.
 */
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterfaceHash.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune {

class ITarvoAidlInterfaceDefault;

class __attribute__((visibility("default"))) ITarvoAidlInterface : public ::ndk::ICInterface {
  public:
    using DefaultImpl = ITarvoAidlInterfaceDefault;

    /* "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface": the name the
     * binder class of the interface is defined under. */
    static const char* descriptor;

    static constexpr int32_t version = 1;

    /* The SHA-1 of the frozen definition of version 1: 40 lowercase
     * hexadecimal characters. Set while the library loads, before any binder
     * of the interface exists; only read afterwards. */
    static inline const std::string hash = kTarvoAidlInterfaceHash;

    static constexpr transaction_code_t TRANSACTION_tarvoEvent = FIRST_CALL_TRANSACTION + 0;
    static constexpr transaction_code_t TRANSACTION_tarvoGetConfig = FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_tarvoSetConfig = FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_getInterfaceVersion = 0x00FFFFFF;
    static constexpr transaction_code_t TRANSACTION_getInterfaceHash = 0x00FFFFFE;

    ITarvoAidlInterface();
    virtual ~ITarvoAidlInterface();

    /* The interface object behind `binder`: the local object itself when the
     * binder belongs to an object of this interface in this process, a new
     * proxy when it belongs to one elsewhere (every call makes a new one),
     * and an empty pointer for a null binder or a binder of another
     * interface, or when memory for the proxy is exhausted. Never throws. */
    static std::shared_ptr<ITarvoAidlInterface> fromBinder(const ::ndk::SpAIBinder& binder);

    /* Writes `instance` as a strong binder; an empty pointer, the default
     * implementation, or any service while the binder class is missing, is
     * written as a null binder. Returns the write's status, or
     * STATUS_NO_MEMORY, writing nothing, when any other object gives no
     * binder (a service whose binder cannot be made for want of memory). */
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ITarvoAidlInterface>& instance);

    /* Reads a strong binder and stores fromBinder of it in `*instance`
     * (empty for a null binder or one of another interface) and returns
     * STATUS_OK; on a failed read returns its status, and when memory for a
     * proxy is exhausted STATUS_NO_MEMORY, leaving `*instance` alone. */
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ITarvoAidlInterface>* instance);

    /* Installs the process-wide default implementation that a proxy calls
     * when the remote side does not know an operation. An empty `impl` is
     * refused (false) and leaves an installed one in place; otherwise `impl`
     * replaces what was installed (true). Safe against concurrent proxy
     * calls: a running fallback keeps the object it started with. */
    static bool setDefaultImpl(const std::shared_ptr<ITarvoAidlInterface>& impl);

    /* The slot itself, empty until setDefaultImpl succeeds. Reading it
     * directly while another thread calls setDefaultImpl is a data race; use
     * std::atomic_load on it then. */
    static const std::shared_ptr<ITarvoAidlInterface>& getDefaultImpl();

    virtual ::ndk::ScopedAStatus tarvoEvent(int32_t in_code, const std::string& in_text,
                                            const std::vector<int32_t>& in_params) = 0;
    virtual ::ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& in_request,
                                                StatusAidl* out_status,
                                                ConfigsAidl* out_configs) = 0;
    virtual ::ndk::ScopedAStatus tarvoSetConfig(int32_t in_code,
                                                const std::vector<int32_t>& in_firstList,
                                                const std::vector<int32_t>& in_secondList) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  private:
    static std::shared_ptr<ITarvoAidlInterface> default_impl;
};

/* Implements every operation as "not supported": the three operations answer
 * a status made from STATUS_UNKNOWN_TRANSACTION and touch no out value,
 * getInterfaceVersion gives 0 and getInterfaceHash the empty string. It has
 * no binder. A process may install it, or a subclass, as the default
 * implementation. */
class __attribute__((visibility("default"))) ITarvoAidlInterfaceDefault
    : public ITarvoAidlInterface {
  public:
    ::ndk::ScopedAStatus tarvoEvent(int32_t in_code, const std::string& in_text,
                                    const std::vector<int32_t>& in_params) override;
    ::ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& in_request,
                                        StatusAidl* out_status, ConfigsAidl* out_configs) override;
    ::ndk::ScopedAStatus tarvoSetConfig(int32_t in_code, const std::vector<int32_t>& in_firstList,
                                        const std::vector<int32_t>& in_secondList) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ::ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
