#include "AllocationCounter.h"

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORBATUNE_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
        __has_feature(memory_sanitizer)
#define ORBATUNE_BENCH_SANITIZED 1
#endif
#endif

#ifndef ORBATUNE_BENCH_SANITIZED

// The C library's own entry points, which the ones below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {
// Relaxed: a reading wants a count, not an order with other memory.
std::atomic<int64_t> gAllocations{0};

void countOne() {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Exported although the build hides symbols by default: the shared
// libraries' calls must find these before the C library's.
#define ORBATUNE_BENCH_EXPORTED __attribute__((visibility("default")))

extern "C" {

ORBATUNE_BENCH_EXPORTED void* malloc(size_t size) noexcept {
    countOne();
    return __libc_malloc(size);
}

ORBATUNE_BENCH_EXPORTED void* calloc(size_t members, size_t size) noexcept {
    countOne();
    return __libc_calloc(members, size);
}

ORBATUNE_BENCH_EXPORTED void* realloc(void* pointer, size_t size) noexcept {
    countOne();
    return __libc_realloc(pointer, size);
}

ORBATUNE_BENCH_EXPORTED void* reallocarray(void* pointer, size_t members, size_t size) noexcept {
    size_t bytes = 0;
    if (__builtin_mul_overflow(members, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    countOne();
    return __libc_realloc(pointer, bytes);
}

ORBATUNE_BENCH_EXPORTED void* memalign(size_t alignment, size_t size) noexcept {
    countOne();
    return __libc_memalign(alignment, size);
}

ORBATUNE_BENCH_EXPORTED void* aligned_alloc(size_t alignment, size_t size) noexcept {
    countOne();
    return __libc_memalign(alignment, size);
}

ORBATUNE_BENCH_EXPORTED int posix_memalign(void** pointer, size_t alignment, size_t size) noexcept {
    // The checks the C library makes: a power of two, a multiple of a pointer.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    countOne();
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) return ENOMEM;
    *pointer = memory;
    return 0;
}

ORBATUNE_BENCH_EXPORTED void* valloc(size_t size) noexcept {
    countOne();
    return __libc_valloc(size);
}

ORBATUNE_BENCH_EXPORTED void* pvalloc(size_t size) noexcept {
    countOne();
    return __libc_pvalloc(size);
}

}  // extern "C"

namespace orbatune::bench {

int64_t allocationsSoFar() {
    return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace orbatune::bench

#else

namespace orbatune::bench {

int64_t allocationsSoFar() {
    return -1;
}

}  // namespace orbatune::bench

#endif
