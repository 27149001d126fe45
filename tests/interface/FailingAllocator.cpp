/*
 * Replaces global new and delete with malloc and free, and can make one chosen allocation fail.
 * Arming sets a countdown for the calling thread; the replaced forms of new reach it through
 * allocate(), and disarming reports whether the failure happened.
 */
#include "FailingAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Counted on the arming thread only: the runtime's own threads allocate at
// their own pace, and their failures would be another test's business.
thread_local bool tArmed = false;
thread_local long tCountdown = 0;
thread_local bool tFailed = false;

bool failThisAllocation() {
    // After one failure the rest succeed, so the code handling it can allocate again.
    if (!tArmed || tFailed) return false;
    // Armed with 2, the first allocation leaves 1 and passes; the second leaves 0 and fails.
    if (--tCountdown > 0) return false;
    tFailed = true;
    return true;
}

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failure.
    return failThisAllocation() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

namespace orbatune::test {

void armAllocationFailure(long n) {
    tCountdown = n;
    tFailed = false;
    tArmed = true;
}

// The result stays readable until the next arming resets it.
bool disarmAllocationFailure() {
    tArmed = false;
    return tFailed;
}

}  // namespace orbatune::test

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
// Called when a constructor throws after a nothrow new.
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
