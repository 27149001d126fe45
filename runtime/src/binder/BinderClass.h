// The object behind the C type AIBinder_Class. Classes live until the process
// ends, so binders and threads may keep plain pointers to them.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <string>

struct AIBinder_Class {
    std::string descriptor;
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
