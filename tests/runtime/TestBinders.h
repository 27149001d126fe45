// Class hooks and binders shared by the runtime's tests, for binders whose
// own behaviour is beside the point: the creation argument becomes the user
// data, destruction releases nothing (or is counted), every transaction
// answers STATUS_OK, and a dump writes its arguments.
#pragma once

#include <android/binder_ibinder.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace orbatune::test {

inline void* keepArgs(void* args) {
    return args;
}

inline void noDestroy(void*) {}

inline binder_status_t answerOk(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

// Destructions seen by countDestroyed, process-wide; tests reset it first.
inline std::atomic<int> destroyedBinders{0};

inline void countDestroyed(void*) {
    destroyedBinders.fetch_add(1);
}

// A new local binder, one strong reference for the caller, of a class with
// the hooks above.
inline AIBinder* newInertBinder() {
    static AIBinder_Class* const clazz =
            AIBinder_Class_define("orbatune.test.IInert", keepArgs, noDestroy, answerOk);
    return AIBinder_new(clazz, nullptr);
}

// A dump hook: the arguments, space-separated, into the descriptor.
inline binder_status_t dumpArgs(AIBinder*, int fd, const char** args, uint32_t numArgs) {
    std::string text;
    for (uint32_t i = 0; i < numArgs; ++i)
        text += std::string(i > 0 ? " " : "") + args[i];
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   ? STATUS_OK
                   : STATUS_UNKNOWN_ERROR;
}

// Closes the write end of the pipe `fds`, then reads all that was written
// into it and closes the read end.
inline std::string drainPipe(const int fds[2]) {
    EXPECT_EQ(close(fds[1]), 0);
    std::string text;
    char chunk[256];
    ssize_t got = 0;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    EXPECT_EQ(got, 0) << "the pipe reads to its end";
    EXPECT_EQ(close(fds[0]), 0);
    return text;
}

}  // namespace orbatune::test
