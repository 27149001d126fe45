// Owners of binder references inside the runtime: Sp holds one strong
// reference, Wp one weak reference.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "object/Binder.h"

namespace binder_host {

template <typename T>
class Sp {
    static_assert(std::is_base_of_v<AIBinder, T>, "Sp holds binders");

  public:
    Sp() noexcept = default;
    Sp(std::nullptr_t) noexcept {}
    // Takes a reference of its own.
    explicit Sp(T* binder) noexcept : binder_(binder) {
        if (binder_ != nullptr) binder_->incStrong();
    }
    // Takes over a strong reference the caller already owns.
    static Sp adopt(T* binder) noexcept {
        Sp result;
        result.binder_ = binder;
        return result;
    }

    Sp(const Sp& other) noexcept : Sp(other.binder_) {}
    Sp(Sp&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Sp(Sp<U>&& other) noexcept : binder_(other.release()) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Sp(const Sp<U>& other) noexcept : Sp(other.get()) {}

    Sp& operator=(Sp other) noexcept {
        std::swap(binder_, other.binder_);
        return *this;
    }
    ~Sp() { reset(); }

    T* get() const noexcept { return binder_; }
    T* operator->() const noexcept { return binder_; }
    T& operator*() const noexcept { return *binder_; }
    explicit operator bool() const noexcept { return binder_ != nullptr; }

    // Hands the reference to the caller.
    T* release() noexcept { return std::exchange(binder_, nullptr); }
    void reset() noexcept {
        if (T* old = std::exchange(binder_, nullptr)) old->decStrong();
    }

  private:
    T* binder_ = nullptr;
};

template <typename T>
class Wp {
    static_assert(std::is_base_of_v<AIBinder, T>, "Wp holds binders");

  public:
    Wp() noexcept = default;
    // `binder` must be held (strongly or weakly) by the caller.
    explicit Wp(T* binder) noexcept : binder_(binder) {
        if (binder_ != nullptr) binder_->incWeak();
    }
    Wp(const Wp& other) noexcept : Wp(other.binder_) {}
    Wp(Wp&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    Wp& operator=(Wp other) noexcept {
        std::swap(binder_, other.binder_);
        return *this;
    }
    ~Wp() { reset(); }

    // A strong reference while the object lives, else null.
    Sp<T> promote() const noexcept {
        if (binder_ == nullptr || !binder_->tryIncStrong()) return nullptr;
        return Sp<T>::adopt(binder_);
    }
    // The object's address, for identity only: it may be past its last
    // strong reference.
    T* unsafeGet() const noexcept { return binder_; }
    void reset() noexcept {
        if (T* old = std::exchange(binder_, nullptr)) old->decWeak();
    }

  private:
    T* binder_ = nullptr;
};

}  // namespace binder_host
