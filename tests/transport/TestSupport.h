// Small owners and waits for the transport's C API tests.
#pragma once

#include <android/binder_ibinder.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace binder_host::testing {

// One strong binder reference, or none.
class OwnedBinder {
  public:
    OwnedBinder() = default;
    explicit OwnedBinder(AIBinder* binder) : binder_(binder) {}
    OwnedBinder(OwnedBinder&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    OwnedBinder& operator=(OwnedBinder&& other) noexcept {
        reset(std::exchange(other.binder_, nullptr));
        return *this;
    }
    ~OwnedBinder() { reset(); }

    AIBinder* get() const { return binder_; }
    explicit operator bool() const { return binder_ != nullptr; }
    void reset(AIBinder* binder = nullptr) { AIBinder_decStrong(std::exchange(binder_, binder)); }

  private:
    AIBinder* binder_ = nullptr;
};

// One parcel, deleted at the end.
class OwnedParcel {
  public:
    OwnedParcel() = default;
    ~OwnedParcel() { AParcel_delete(parcel_); }
    OwnedParcel(const OwnedParcel&) = delete;
    OwnedParcel& operator=(const OwnedParcel&) = delete;
    AParcel** out() {
        AParcel_delete(parcel_);
        parcel_ = nullptr;
        return &parcel_;
    }
    const AParcel* get() const { return parcel_; }

  private:
    AParcel* parcel_ = nullptr;
};

// Polls `condition` until it holds or `timeout` passes; answers the last
// result. For effects that happen on other threads or processes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace binder_host::testing
