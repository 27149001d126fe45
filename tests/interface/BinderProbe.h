// Local binders for the helpers' tests whose user data is a BinderProbe: it
// counts the binder's destruction, can run a hook at that moment, and records
// the dump calls that reach the binder.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace orbatune::test {

struct BinderProbe {
    std::atomic<int> destroyed{0};
    // Runs inside the binder's destruction, after the count went up.
    std::function<void()> onDestroy;

    binder_status_t dumpResult = STATUS_OK;
    int dumpCalls = 0;
    int dumpFd = -1;
    const char** dumpArgs = nullptr;
    uint32_t dumpNumArgs = 0;
};

inline AIBinder_Class* probeClass() {
    static AIBinder_Class* const clazz = [] {
        AIBinder_Class* defined = AIBinder_Class_define(
                "orbatune.test.BinderProbe", [](void* args) { return args; },
                [](void* userData) {
                    BinderProbe* probe = static_cast<BinderProbe*>(userData);
                    probe->destroyed.fetch_add(1);
                    if (probe->onDestroy) probe->onDestroy();
                },
                [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
                    return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
                });
        AIBinder_Class_setOnDump(
                defined, [](AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
                    BinderProbe* probe = static_cast<BinderProbe*>(AIBinder_getUserData(binder));
                    ++probe->dumpCalls;
                    probe->dumpFd = fd;
                    probe->dumpArgs = args;
                    probe->dumpNumArgs = numArgs;
                    return probe->dumpResult;
                });
        return defined;
    }();
    return clazz;
}

// A new local binder with one strong reference for the caller.
inline AIBinder* newProbeBinder(BinderProbe* probe) {
    return AIBinder_new(probeClass(), probe);
}

}  // namespace orbatune::test
