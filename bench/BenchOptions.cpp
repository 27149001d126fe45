/*
 * Keeps the run length in one process-wide variable, full until set, and picks batch sizes by it.
 */
#include "BenchOptions.h"

namespace orbatune::bench {

namespace {
RunLength gRunLength = RunLength::kFull;
}  // namespace

void setRunLength(RunLength length) {
    gRunLength = length;
}

RunLength runLength() {
    return gRunLength;
}

long scaledCount(long full, long quick) {
    return gRunLength == RunLength::kFull ? full : quick;
}

}  // namespace orbatune::bench
