/*
 * Runs the benchmark's binder service in a child process, found through a registry directory
 * private to this run. makePrivateRegistry() must come before any start(), because the child
 * learns the directory from the environment it inherits. start() forks and executes this same
 * binary with the serve flag, then polls until the instance name is published; in the child,
 * serveForever() publishes that name and serves calls. pid_ holds the state: it is positive while
 * a child is to be managed and -1 once that child has been reaped.
 */
#include "ServiceProcess.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BenchService.h"
#include "InstructionWindow.h"

namespace orbatune::bench {

namespace {

constexpr char kSharedInstance[] = "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/bench";
constexpr char kSpinOffInstance[] =
        "vendor.zorvik.hardware.orbatune.ITarvoAidlInterface/bench-spin-off";
constexpr char kRegistryEnv[] = "BINDER_HOST_REGISTRY";
// Enough threads for the eight concurrent clients of the threaded figure,
// plus the one that delivers one-way calls while a drain call waits.
constexpr uint32_t kServiceThreads = 16;
constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kStartTimeoutUnderValgrind{120};
constexpr std::chrono::seconds kStopTimeout{5};
constexpr std::chrono::milliseconds kPoll{5};

// Made by main before any thread runs, removed by main after the run.
std::string gRegistryDir;

}  // namespace

bool makePrivateRegistry() {
    char dirTemplate[] = "/tmp/orbatune-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the array must be writable and holds the real
    // path afterwards.
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("orbatune_bench: mkdtemp");
        return false;
    }
    gRegistryDir = dirTemplate;
    setenv(kRegistryEnv, gRegistryDir.c_str(), 1);
    return true;
}

void removePrivateRegistry() {
    if (gRegistryDir.empty()) return;
    if (DIR* dir = opendir(gRegistryDir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The entries go first because rmdir removes only an empty directory.
            unlink((gRegistryDir + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(gRegistryDir.c_str());
    gRegistryDir.clear();
}

bool ServiceProcess::exited() {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as exited too. Clearing
    // pid_ keeps a later stop() from signalling an unrelated process that was given the same
    // number.
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
    }
    return false;
}

bool ServiceProcess::start() {
    if (pid_ > 0) return true;
    // Under valgrind /proc/self/exe is valgrind's tool, not this binary;
    // its name as valgrind reports it then (valgrind follows the exec).
    std::string self = "/proc/self/exe";
    if (underValgrind()) {
        char path[PATH_MAX];
        // readlink adds no NUL, so the length it returns is passed on to assign.
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) self.assign(path, static_cast<size_t>(n));
    }
    const auto startTimeout = underValgrind() ? kStartTimeoutUnderValgrind : kStartTimeout;
    // Taken before the fork so that the child can compare it with its own getppid().
    pid_t parent = getpid();
    // The death signal requested in the child follows the thread that forks here, not the whole
    // process, so that thread must live as long as the service is needed.
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("orbatune_bench: fork");
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent may run threads.
        // The service must not outlive a bench that crashed or was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come. The
        // child has a new parent by that time, so the numbers differ.
        if (getppid() != parent) _exit(1);
        const char* argv[] = {"orbatune_bench", kServeFlag, instance_.c_str(), nullptr};
        execv(self.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited()) {
            std::fprintf(stderr, "orbatune_bench: the service %s exited at start\n",
                         instance_.c_str());
            return false;
        }
        // A published name is the sign of readiness. The lookup returns a strong reference that is
        // not needed here, so it is dropped at once.
        if (AIBinder* binder = AServiceManager_checkService(instance_.c_str())) {
            AIBinder_decStrong(binder);
            return true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    std::fprintf(stderr, "orbatune_bench: the service did not publish %s within %lld s\n",
                 instance_.c_str(), static_cast<long long>(startTimeout.count()));
    stop();
    return false;
}

void ServiceProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    // exited() also reaps the child and clears pid_, so a positive pid_ after the loop means that
    // SIGTERM did not end it in time.
    while (!exited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Blocks without a deadline, since SIGKILL cannot be caught or ignored, and leaves no
        // zombie behind.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

::ndk::SpAIBinder ServiceProcess::connect() const {
    if (pid_ <= 0) return ::ndk::SpAIBinder();
    // The returned SpAIBinder takes over the strong reference from the lookup and releases it.
    return ::ndk::SpAIBinder(AServiceManager_checkService(instance_.c_str()));
}

ServiceProcess& sharedService() {
    static ServiceProcess service(kSharedInstance);
    return service;
}

ServiceProcess& spinOffService() {
    static ServiceProcess service(kSpinOffInstance);
    return service;
}

int serveForever(const char* instance) {
    // With the pool's first thread and the main thread, which joins.
    ABinderProcess_setThreadPoolMaxThreadCount(kServiceThreads - 2);
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    ::ndk::SpAIBinder binder = service->asBinder();
    if (binder.get() == nullptr) {
        std::fprintf(stderr, "orbatune_bench service: no binder\n");
        return 1;
    }
    binder_exception_t added = AServiceManager_addService(binder.get(), instance);
    if (added != EX_NONE) {
        std::fprintf(stderr, "orbatune_bench service: addService(%s) failed: %d\n", instance,
                     added);
        return 1;
    }
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    // Joining is meant to last until the process is killed, so getting here counts as a failure.
    return 1;
}

}  // namespace orbatune::bench
