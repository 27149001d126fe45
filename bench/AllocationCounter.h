#pragma once

#include <cstdint>

namespace orbatune::bench {

// Heap allocations made by this process so far, every thread and library
// counted: malloc, calloc, realloc, the aligned forms and what operator new
// takes through them. The suite's binary puts counting versions of the C
// allocator's entry points in front of the C library's, so both ends of a
// figure across processes (the service runs the same binary) count their own.
// What the C library allocates inside itself (fopen, strdup) bypasses the
// entry points and is not seen; the runtime's and the interface's heap use
// all goes through them.
// -1 where the count is not kept (under a sanitizer, which owns the
// allocator itself).
int64_t allocationsSoFar();

}  // namespace orbatune::bench
