// The object behind the C type AIBinder_Class. Classes live until the process
// ends, so binders and threads may keep plain pointers to them.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AIBinder_Class {
    std::string descriptor;
    // The descriptor as a parcel string, the interface token that
    // AIBinder_prepareTransaction copies into every request; empty when the
    // descriptor is too long for a parcel, and the token is then written
    // (and fails) the ordinary way.
    std::vector<uint8_t> token;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
    // Set at any time after definition; read on the threads that serve.
    std::atomic<AIBinder_onDump> onDump{nullptr};
    std::atomic<AIBinder_handleShellCommand> handleShellCommand{nullptr};
    // Every class ever defined, newest first: they are never freed, and the
    // list keeps them reachable (so leak checkers see them as owned).
    AIBinder_Class* next = nullptr;
};
