// The main of a test binary whose tests start TestBinaryChild: either gtest,
// or a child main when this binary is run again by a test as another process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "support/ChildProcess.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (binder_host::testing::runChildMain(argc, argv, &exitCode)) {
        // The runtime's threads may still be running: no exit handlers.
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
