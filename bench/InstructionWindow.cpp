#include "InstructionWindow.h"

// The client requests are macros of valgrind's header alone, nothing to
// link; without the header the windows are empty and scripts/bench says the
// counts are missing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORBATUNE_BENCH_HAVE_CALLGRIND 1
#endif

namespace orbatune::bench {

void openInstructionWindow() {
#ifdef ORBATUNE_BENCH_HAVE_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
}

void closeInstructionWindow([[maybe_unused]] const char* name) {
#ifdef ORBATUNE_BENCH_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(name);
#endif
}

bool underValgrind() {
#ifdef ORBATUNE_BENCH_HAVE_CALLGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

}  // namespace orbatune::bench
