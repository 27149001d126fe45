/*
 * BnTarvoAidlInterface: the base of a service implementing
 * ITarvoAidlInterface in this process. A service derives from it, implements
 * tarvoEvent, tarvoGetConfig and tarvoSetConfig, and is made with
 * ndk::SharedRefBase::make. Its binder (asBinder) is made on first use,
 * marked stable across the vendor interface, and kept alive by whoever holds
 * it; the binder keeps the service object alive in turn.
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_interface_utils.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::zorvik::hardware::orbatune {

/* Transactions reach the service's operations on the runtime's threads,
 * possibly on several at once; serialising them is the service's business. */
class __attribute__((visibility("default"))) BnTarvoAidlInterface
    : public ::ndk::BnCInterface<ITarvoAidlInterface> {
  public:
    BnTarvoAidlInterface();
    virtual ~BnTarvoAidlInterface();

    /* Always 1, with an ok status; a service cannot change it, and a remote
     * caller gets the same answer without the service being asked. */
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    /* Always ITarvoAidlInterface::hash, with an ok status. */
    ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    /* A new local binder of the interface's class for this object, marked
     * VINTF-stable; empty when the class could not be defined at load time.
     * Runs under the object's binder lock: an override must not call
     * asBinder. */
    ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune
