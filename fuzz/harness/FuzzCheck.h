// A property a fuzzer holds the code under test to. A broken one is a fault
// the fuzzer found: it ends the run like a sanitizer report does, so that
// libFuzzer keeps the input and a replay of it fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, message)                                                      \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s (%s)\n", __FILE__, __LINE__, \
                         message, #condition);                                              \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)
