#include "SpareLists.h"

#include <cstddef>
#include <new>

namespace aidl::vendor::zorvik::hardware::orbatune::internal {
namespace {

// The most lists one call reads (tarvoSetConfig's two).
constexpr std::size_t kSpares = 2;

// A spare keeps the buffer of a list up to this many elements; a larger one
// is freed, so no thread holds on to the memory of one unusual call.
constexpr std::size_t kKeptElements = 4096;

}  // namespace

// Trivially destructible, so it stays usable while the thread's other
// thread_local objects are destroyed, before and after the releaser below.
struct BorrowedList::Spares {
    std::vector<int32_t>* lists[kSpares] = {};
    std::size_t count = 0;
    // How many may be kept: 0 once the thread is exiting and its spares are
    // gone, so every list given back after that is freed.
    std::size_t room = kSpares;
    bool releaserArmed = false;
};

namespace {

using Spares = BorrowedList::Spares;

thread_local Spares tSpares;

// Frees this thread's spares when the thread exits. Constructed when the
// first spare is kept, so objects that thread made before (and that are
// destroyed after it) find the spares closed.
struct SpareReleaser {
    ~SpareReleaser() {
        Spares& spares = tSpares;
        spares.room = 0;
        while (spares.count > 0)
            delete spares.lists[--spares.count];
    }
};

thread_local SpareReleaser tReleaser;

[[gnu::noinline]] void armReleaser(Spares& spares) noexcept {
    // Any use of a thread_local with a destructor registers that destructor
    // for this thread.
    static_cast<void>(&tReleaser);
    spares.releaserArmed = true;
}

}  // namespace

BorrowedList::BorrowedList() noexcept : spares_(&tSpares), list_(&own_) {
    Spares& spares = *spares_;
    if (spares.count > 0) {
        list_ = spares.lists[--spares.count];
        return;
    }
    // The list that becomes a spare when this call gives it back.
    std::vector<int32_t>* fresh = nullptr;
    if (spares.room > 0) fresh = new (std::nothrow) std::vector<int32_t>();
    if (fresh == nullptr) {
        spares_ = nullptr;
        return;
    }
    list_ = fresh;
}

BorrowedList::~BorrowedList() {
    if (spares_ == nullptr) return;
    // The spares of the thread that borrowed: a list is given back on the
    // thread it was taken on, as the call ends there.
    Spares& spares = *spares_;
    if (spares.count >= spares.room || list_->capacity() > kKeptElements) {
        delete list_;
        return;
    }
    if (!spares.releaserArmed) armReleaser(spares);
    spares.lists[spares.count++] = list_;
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune::internal
