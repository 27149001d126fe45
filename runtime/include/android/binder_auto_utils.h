/*
 * Owners for the binder NDK's handles: strong binder references, statuses,
 * parcels, weak references, death recipients and file descriptors.
 *
 * Each owner holds at most one handle and releases it when it is given
 * another one or when it ends. Owners are used by one thread at a time; the
 * objects they refer to may be shared across threads as the C API allows.
 * Header-only; uses the C API alone.
 */
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ndk {

namespace impl {

/* The one place where the helpers end the process. Only a broken lifetime
 * rule of the caller leads here, never data from a peer. */
[[noreturn]] inline void assertionFailure(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace impl

/* Holds one strong reference to a binder, or none. */
class SpAIBinder {
  public:
    SpAIBinder() = default;
    SpAIBinder(std::nullptr_t) {}
    /* Takes over the caller's strong reference to `binder` (may be null). */
    explicit SpAIBinder(AIBinder* binder) : held(binder) {}
    /* Takes a strong reference of its own. */
    SpAIBinder(const SpAIBinder& other) : held(other.held) { AIBinder_incStrong(held); }
    SpAIBinder(SpAIBinder&& other) noexcept : held(other.release()) {}
    ~SpAIBinder() { set(nullptr); }

    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this == &other) return *this;
        AIBinder_incStrong(other.held);
        set(other.held);
        return *this;
    }
    SpAIBinder& operator=(SpAIBinder&& other) noexcept {
        if (this == &other) return *this;
        set(other.release());
        return *this;
    }

    /* The binder, still owned by this holder. */
    AIBinder* get() const { return held; }

    /* The slot itself, for C calls that store a new strong reference into
     * it. Whatever the slot holds is overwritten without being released, so
     * use it on an empty holder only. */
    AIBinder** getR() { return &held; }

    /* Takes over the caller's strong reference to `binder` (may be null) and
     * releases the reference held until now. */
    void set(AIBinder* binder) {
        AIBinder* old = held;
        if (old != nullptr) {
            AIBinder_decStrong(old);
            // The release may run the binder's destruction hook; if that (or
            // another thread) replaced the reference meanwhile, the holder is
            // shared without synchronisation and its count can no longer be
            // trusted.
            if (held != old) impl::assertionFailure("Race detected.");
        }
        held = binder;
    }

    /* Gives up the reference without releasing it; the caller owns it now. */
    AIBinder* release() {
        AIBinder* binder = held;
        held = nullptr;
        return binder;
    }

    explicit operator bool() const { return held != nullptr; }

  private:
    AIBinder* held = nullptr;
};

#define NDK_SP_AIBINDER_COMPARE(op)                                         \
    inline bool operator op(const SpAIBinder& lhs, const SpAIBinder& rhs) { \
        return lhs.get() op rhs.get();                                      \
    }                                                                       \
    inline bool operator op(const SpAIBinder& lhs, const AIBinder* rhs) {   \
        return lhs.get() op rhs;                                            \
    }                                                                       \
    inline bool operator op(const AIBinder* lhs, const SpAIBinder& rhs) {   \
        return lhs op rhs.get();                                            \
    }
NDK_SP_AIBINDER_COMPARE(==)
NDK_SP_AIBINDER_COMPARE(!=)
NDK_SP_AIBINDER_COMPARE(<)
NDK_SP_AIBINDER_COMPARE(<=)
NDK_SP_AIBINDER_COMPARE(>)
NDK_SP_AIBINDER_COMPARE(>=)
#undef NDK_SP_AIBINDER_COMPARE

namespace impl {

/* A move-only owner of one handle of type T; `kEmpty` is the value that owns
 * nothing. `Destroy` must accept `kEmpty`: the owner calls it on whatever it
 * holds when it ends, null included. */
template <typename T, void (*Destroy)(T), T kEmpty>
class ScopedAResource {
  public:
    /* Takes over `handle`. */
    explicit ScopedAResource(T handle = kEmpty) : held(handle) {}
    ~ScopedAResource() { Destroy(held); }

    ScopedAResource(const ScopedAResource&) = delete;
    ScopedAResource& operator=(const ScopedAResource&) = delete;

    ScopedAResource(ScopedAResource&& other) noexcept : held(other.release()) {}
    ScopedAResource& operator=(ScopedAResource&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }

    /* The handle, still owned by this owner. */
    T get() const { return held; }

    /* The slot itself, for C calls that store a new handle into it. The
     * handle held until now is overwritten without being released, so use
     * it on an empty owner only. */
    T* getR() { return &held; }

    /* Takes over `handle` and destroys the handle held until now. Setting
     * the handle already held changes nothing. */
    void set(T handle) {
        if (handle == held) return;
        T old = held;
        held = handle;
        Destroy(old);
    }

    /* Gives up the handle without destroying it; the caller owns it now. */
    T release() {
        T handle = held;
        held = kEmpty;
        return handle;
    }

    bool operator==(const ScopedAResource& other) const { return held == other.held; }
    bool operator!=(const ScopedAResource& other) const { return held != other.held; }
    bool operator<(const ScopedAResource& other) const { return held < other.held; }
    bool operator<=(const ScopedAResource& other) const { return held <= other.held; }
    bool operator>(const ScopedAResource& other) const { return held > other.held; }
    bool operator>=(const ScopedAResource& other) const { return held >= other.held; }

  private:
    T held;
};

inline void closeFileDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace impl

/* Owns one parcel (AParcel_delete). */
class ScopedAParcel : public impl::ScopedAResource<AParcel*, AParcel_delete, nullptr> {
  public:
    explicit ScopedAParcel(AParcel* parcel = nullptr) : ScopedAResource(parcel) {}
    ScopedAParcel(ScopedAParcel&&) = default;
    ScopedAParcel& operator=(ScopedAParcel&&) = default;
};

/* Owns one status object (AStatus_delete). An owner that holds no status
 * (default-made or moved from) is not ok, reports a transport failure of
 * STATUS_UNKNOWN_ERROR and has no message. */
class ScopedAStatus : public impl::ScopedAResource<AStatus*, AStatus_delete, nullptr> {
  public:
    explicit ScopedAStatus(AStatus* status = nullptr) : ScopedAResource(status) {}
    ScopedAStatus(ScopedAStatus&&) = default;
    ScopedAStatus& operator=(ScopedAStatus&&) = default;

    bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }

    binder_exception_t getExceptionCode() const {
        return get() == nullptr ? EX_TRANSACTION_FAILED : AStatus_getExceptionCode(get());
    }

    /* The transport code of a transport failure, else STATUS_OK. */
    binder_status_t getStatus() const {
        return get() == nullptr ? STATUS_UNKNOWN_ERROR : AStatus_getStatus(get());
    }

    int32_t getServiceSpecificError() const {
        return get() == nullptr ? 0 : AStatus_getServiceSpecificError(get());
    }

    /* "" when there is none. Valid while this owner holds the same status. */
    const char* getMessage() const { return get() == nullptr ? "" : AStatus_getMessage(get()); }

    std::string getDescription() const {
        if (get() == nullptr) return "No status";
        const char* text = AStatus_getDescription(get());
        if (text == nullptr) return std::string();
        std::string description(text);
        AStatus_deleteDescription(text);
        return description;
    }

    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }

    static ScopedAStatus fromStatus(binder_status_t status) {
        return ScopedAStatus(AStatus_fromStatus(status));
    }

    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }

    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const char* message) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const std::string& message) {
        return fromExceptionCodeWithMessage(exception, message.c_str());
    }

    static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
    }

    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                             const char* message) {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                             const std::string& message) {
        return fromServiceSpecificErrorWithMessage(serviceSpecific, message.c_str());
    }
};

/* Owns one death recipient (AIBinder_DeathRecipient_delete, which unlinks it
 * from every binder). */
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete,
                                   nullptr> {
  public:
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* recipient = nullptr)
        : ScopedAResource(recipient) {}
    ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&&) = default;
    ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&&) = default;
};

/* Owns one weak binder reference (AIBinder_Weak_delete). */
class ScopedAIBinder_Weak
    : public impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr> {
  public:
    explicit ScopedAIBinder_Weak(AIBinder_Weak* weak = nullptr) : ScopedAResource(weak) {}
    ScopedAIBinder_Weak(ScopedAIBinder_Weak&&) = default;
    ScopedAIBinder_Weak& operator=(ScopedAIBinder_Weak&&) = default;

    /* A new strong reference while the binder lives, else an empty holder. */
    SpAIBinder promote() const { return SpAIBinder(AIBinder_Weak_promote(get())); }
};

/* Owns one file descriptor (closed when replaced or at the end; -1 is none). */
class ScopedFileDescriptor : public impl::ScopedAResource<int, impl::closeFileDescriptor, -1> {
  public:
    explicit ScopedFileDescriptor(int fd = -1) : ScopedAResource(fd) {}
    ScopedFileDescriptor(ScopedFileDescriptor&&) = default;
    ScopedFileDescriptor& operator=(ScopedFileDescriptor&&) = default;

    /* A new descriptor for the same open file, or an empty owner when this
     * one is empty or the descriptor table is full. */
    ScopedFileDescriptor dup() const { return ScopedFileDescriptor(get() < 0 ? -1 : ::dup(get())); }
};

}  // namespace ndk
