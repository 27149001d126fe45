// A replaced global operator new that fails on demand, for the programs
// that show what the library does when memory runs out. Link
// FailingAllocator.cpp into a test program of its own: the replacement
// takes every allocation of the process.
#pragma once

namespace orbatune::test {

// From here on, the `n`th allocation on the calling thread (1 is the next)
// fails: the throwing forms throw std::bad_alloc, the nothrow forms give
// null. Allocations on other threads are never failed or counted.
void armAllocationFailure(long n);

// Stops failing on the calling thread; true when an allocation failed
// since the arming.
bool disarmAllocationFailure();

}  // namespace orbatune::test
