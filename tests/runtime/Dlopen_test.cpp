// The runtime opened at run time, as it is when a plug-in that uses the
// interface library is loaded: its thread-local state must fit the room the
// loader keeps for libraries opened late, and work on the opening thread and
// on a new one.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

// The declarations come from the headers; the definitions only from the
// library opened.
struct Runtime {
    decltype(&AParcel_create) createParcel;
    decltype(&AParcel_delete) deleteParcel;
    decltype(&AIBinder_getCallingUid) callingUid;
};

template <typename Function>
bool find(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

bool useOnThisThread(const Runtime& runtime) {
    // The second parcel comes from the thread's spares.
    for (int i = 0; i < 2; ++i) {
        AParcel* parcel = runtime.createParcel();
        if (parcel == nullptr) return false;
        runtime.deleteParcel(parcel);
    }
    return runtime.callingUid() == getuid();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    Runtime runtime{};
    if (!find(library, "AParcel_create", &runtime.createParcel) ||
        !find(library, "AParcel_delete", &runtime.deleteParcel) ||
        !find(library, "AIBinder_getCallingUid", &runtime.callingUid)) {
        std::fprintf(stderr, "dlsym: the runtime's C API is not reachable from %s\n", argv[1]);
        return 1;
    }
    bool onThread = false;
    std::thread other([&] { onThread = useOnThisThread(runtime); });
    other.join();
    if (!useOnThisThread(runtime) || !onThread) {
        std::fprintf(stderr, "the runtime misbehaved once opened at run time\n");
        return 1;
    }
    return 0;
}
