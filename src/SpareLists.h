/*
 * The int32 lists that the dispatch reads requests into, and lends to the
 * lists of results a service fills in, kept per thread: a call borrows one
 * for its length and gives it back after, so the steady path of a call
 * allocates no list and finds one already sized (resizing to the same count
 * fills nothing in) or with room. A call made from inside a service on
 * the same thread borrows a list of its own.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune::internal {

namespace spare_lists {

// The most lists one call borrows (tarvoSetConfig's two requests,
// tarvoGetConfig's request and its result's values).
constexpr std::size_t kSpares = 2;

// A spare keeps the buffer of a list up to this many elements; a larger one
// is freed, so no thread holds on to the memory of one unusual call.
constexpr std::size_t kKeptElements = 4096;

// A thread's spare lists. Zero on a new thread, and with no constructor or
// destructor of its own, so it stays usable while the thread's thread_local
// objects are destroyed, before and after the releaser that frees the
// spares (SpareLists.cpp).
struct Spares {
    std::vector<int32_t>* lists[kSpares];
    std::size_t count;
    // Set once the thread is exiting and its spares are gone, so every list
    // given back after that is freed.
    bool closed;
    // Whether the releaser is set up for this thread: only then is a list
    // kept.
    bool releaserArmed;
};

extern __thread Spares tSpares;

}  // namespace spare_lists

class BorrowedList {
  public:
    /* This thread's spare list, or a list of its own when there is none
     * (several are borrowed at once, or the thread is exiting). */
    BorrowedList() noexcept : spares_(&spare_lists::tSpares) {
        spare_lists::Spares& spares = *spares_;
        if (spares.count > 0) {
            list_ = spares.lists[--spares.count];
            return;
        }
        borrowNew();
    }
    /* Gives the list back as a spare, unless it has grown large or the
     * thread has spares enough; its elements stay behind but are never
     * read again before they are overwritten. */
    ~BorrowedList() {
        if (spares_ == nullptr) return;
        // The spares of the thread that borrowed: a list is given back on
        // the thread it was taken on, as the call ends there.
        spare_lists::Spares& spares = *spares_;
        if (spares.count < spare_lists::kSpares && spares.releaserArmed && !spares.closed &&
            list_->capacity() <= spare_lists::kKeptElements) {
            spares.lists[spares.count++] = list_;
            return;
        }
        giveBackSlow();
    }
    BorrowedList(const BorrowedList&) = delete;
    BorrowedList& operator=(const BorrowedList&) = delete;

    std::vector<int32_t>& get() noexcept { return *list_; }

  private:
    // Out of line: a new list that becomes a spare when it is given back,
    // or the object's own when there can be none; and the giving back of a
    // list that cannot be kept yet (or at all).
    void borrowNew() noexcept;
    void giveBackSlow() noexcept;

    // The thread's spares, found once per borrow; null when the list is the
    // object's own.
    spare_lists::Spares* spares_;
    std::vector<int32_t>* list_ = &own_;
    std::vector<int32_t> own_;
};

/* Lends a borrowed list's storage to `target`, an empty list that a service
 * fills in, for the object's lifetime, and takes back whatever storage
 * `target` holds at the end (the service may have replaced it). `target`
 * stays empty when lent, so the service sees what a new list would show it,
 * and in the steady path its filling allocates nothing. */
class LentStorage {
  public:
    LentStorage(std::vector<int32_t>& target, BorrowedList& lender) noexcept
        : target_(target), storage_(lender.get()) {
        storage_.clear();
        target_.swap(storage_);
    }
    ~LentStorage() { target_.swap(storage_); }
    LentStorage(const LentStorage&) = delete;
    LentStorage& operator=(const LentStorage&) = delete;

  private:
    std::vector<int32_t>& target_;
    std::vector<int32_t>& storage_;
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune::internal
