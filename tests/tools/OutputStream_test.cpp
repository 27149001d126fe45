#include "OutputStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace orbatune::tools {
namespace {

std::FILE* openFull() {
    return std::fopen("/dev/full", "w");
}

TEST(OutputStreamTest, OutputThatReachedItsFileIsNoFailure) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("result\n", file);
    EXPECT_EQ(closeOutput(file), "");
}

TEST(OutputStreamTest, OutputLostOnTheWayIsAFailureWithItsReason) {
    // Held in the buffer until the close, then refused.
    std::FILE* buffered = openFull();
    ASSERT_NE(buffered, nullptr);
    std::fputs("result\n", buffered);
    EXPECT_EQ(closeOutput(buffered), "No space left on device");

    // Refused in the write itself, which leaves only the stream's error flag.
    std::FILE* unbuffered = openFull();
    ASSERT_NE(unbuffered, nullptr);
    std::setvbuf(unbuffered, nullptr, _IONBF, 0);
    std::fputs("result\n", unbuffered);
    EXPECT_EQ(closeOutput(unbuffered), "a write failed");
}

TEST(OutputStreamTest, AClosedDescriptorCountsOnlyWhenSomethingWasWritten) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "written" : "nothing written");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::FILE* file = fdopen(fds[1], "w");
        ASSERT_NE(file, nullptr);
        close(fds[0]);
        // The stream's descriptor goes away under it, as with ">&-".
        close(fds[1]);
        if (write) std::fputs("result\n", file);
        EXPECT_EQ(closeOutput(file).empty(), !write);
    }
}

}  // namespace
}  // namespace orbatune::tools
