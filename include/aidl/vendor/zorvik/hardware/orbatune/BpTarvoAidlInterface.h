/*
 * BpTarvoAidlInterface: the client proxy of ITarvoAidlInterface. Each call
 * is one transaction on the binder the proxy holds. Proxies come from
 * ITarvoAidlInterface::fromBinder.
 *
 * The order of the fields below is part of the binary interface.
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_interface_utils.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune {

/* May be called from any thread at once. Every operation returns either the
 * status it got (the remote side's, or the default implementation's after
 * the remote side answered STATUS_UNKNOWN_TRANSACTION) or a status made from
 * the first binder status code that failed; a call that succeeded throughout
 * returns a new ok status. Out values are touched only by a read that was
 * reached. */
class __attribute__((visibility("default"))) BpTarvoAidlInterface
    : public ::ndk::BpCInterface<ITarvoAidlInterface> {
  public:
    /* Takes a strong reference of its own to `binder`; sends nothing. */
    explicit BpTarvoAidlInterface(const ::ndk::SpAIBinder& binder);
    virtual ~BpTarvoAidlInterface();

    ::ndk::ScopedAStatus tarvoEvent(int32_t in_code, const std::string& in_text,
                                    const std::vector<int32_t>& in_params) override;
    ::ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& in_request,
                                        StatusAidl* out_status, ConfigsAidl* out_configs) override;
    ::ndk::ScopedAStatus tarvoSetConfig(int32_t in_code, const std::vector<int32_t>& in_firstList,
                                        const std::vector<int32_t>& in_secondList) override;
    /* Asks the remote side once it has answered a version other than -1,
     * then answers from the cache. */
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    /* Asks the remote side until it has answered a hash other than "-1",
     * then answers from the cache. Calls on one proxy run one at a time. */
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // -1 until the remote side has told its version. Atomic because calls
    // on several threads may learn it at once; every one stores the same
    // answer.
    std::atomic<int32_t> cachedVersion{-1};
    // "-1" until the remote side has told its hash; guarded by hashLock.
    std::string cachedHash{"-1"};
    // Held for the whole of every getInterfaceHash call.
    std::mutex hashLock;
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
