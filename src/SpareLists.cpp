#include "SpareLists.h"

#include <new>

namespace aidl::vendor::zorvik::hardware::orbatune::internal {

namespace spare_lists {

__thread Spares tSpares;

namespace {

// Frees this thread's spares when the thread exits. Constructed when the
// first spare is kept, so objects that thread made before (and that are
// destroyed after it) find the spares closed.
struct SpareReleaser {
    ~SpareReleaser() {
        Spares& spares = tSpares;
        spares.closed = true;
        while (spares.count > 0)
            delete spares.lists[--spares.count];
    }
};

thread_local SpareReleaser tReleaser;

}  // namespace

}  // namespace spare_lists

void BorrowedList::borrowNew() noexcept {
    std::vector<int32_t>* fresh = nullptr;
    if (!spares_->closed) fresh = new (std::nothrow) std::vector<int32_t>();
    if (fresh == nullptr) {
        spares_ = nullptr;
        return;
    }
    list_ = fresh;
}

void BorrowedList::giveBackSlow() noexcept {
    spare_lists::Spares& spares = *spares_;
    if (spares.count >= spare_lists::kSpares || spares.closed ||
        list_->capacity() > spare_lists::kKeptElements) {
        delete list_;
        return;
    }
    // The first list this thread keeps: any use of a thread_local with a
    // destructor registers that destructor for this thread.
    static_cast<void>(&spare_lists::tReleaser);
    spares.releaserArmed = true;
    spares.lists[spares.count++] = list_;
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune::internal
