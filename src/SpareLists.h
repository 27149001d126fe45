/*
 * The int32 lists that the dispatch reads requests into, kept per thread:
 * a call borrows one for its length and gives it back after, so the steady
 * path of a call allocates no list and finds one already sized (resizing
 * to the same count fills nothing in). A call made from inside a service on
 * the same thread borrows a list of its own.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace aidl::vendor::zorvik::hardware::orbatune::internal {

class BorrowedList {
  public:
    /* This thread's spare list, or a list of its own when there is none
     * (several are borrowed at once, or the thread is exiting). */
    BorrowedList() noexcept;
    /* Gives the list back as a spare, unless it has grown large or the
     * thread has spares enough; its elements stay behind but are never
     * read again before they are overwritten. */
    ~BorrowedList();
    BorrowedList(const BorrowedList&) = delete;
    BorrowedList& operator=(const BorrowedList&) = delete;

    std::vector<int32_t>& get() noexcept { return *list_; }

    // A thread's spare lists (defined with them).
    struct Spares;

  private:
    // The thread's spares, found once per borrow; null when the list is the
    // object's own.
    Spares* spares_;
    std::vector<int32_t>* list_;
    std::vector<int32_t> own_;
};

}  // namespace aidl::vendor::zorvik::hardware::orbatune::internal
