// orbatune-service: the example service of ITarvoAidlInterface.
//
// Written as a service on a device is written, and with nothing that exists
// only on the host: the pool size, the registration under
// "<descriptor>/<instance>", then the main thread joins the pool.

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_status.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ExitCode.h"
#include "OutputStream.h"
#include "RegistryOption.h"
#include "ServiceCommandLine.h"
#include "ServiceLog.h"
#include "ServiceName.h"
#include "StatusNames.h"
#include "TarvoService.h"
#include "ToolVersion.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using orbatune::tools::ServiceLog;
using orbatune::tools::TarvoService;
using orbatune::tools::Verbosity;

// The pool never hands its threads back, so the service stops from a thread
// of its own that waits for SIGINT or SIGTERM. Those signals are blocked in
// every thread (the mask is set before any thread exists), so none of them
// is interrupted in the middle of a call.
void stopOnSignal(ServiceLog& log, const std::string& name) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, &log, name] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        log.write(Verbosity::kQuiet, "stopping on " +
                                             std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                             "; " + name + " is gone");
        // Serving threads may be inside calls; ending the process at once
        // closes every connection, and clients see the service die, instead
        // of running destructors under threads that still use what they
        // destroy. The kernel releases the registration with the process.
        std::fflush(nullptr);
        _exit(0);
    }).detach();
}

// Writes `text` to standard output: the whole work of --help and --version.
int printAndExit(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    const std::string failure = orbatune::tools::closeOutput(stdout);
    if (failure.empty()) return 0;
    std::fprintf(stderr, "orbatune-service: cannot write the output: %s\n", failure.c_str());
    return orbatune::tools::exitStatus(orbatune::tools::ExitCode::kOutputFailed);
}

}  // namespace

int main(int argc, char** argv) {
    const orbatune::tools::ServiceCommandLine line = orbatune::tools::parseServiceCommandLine(
            std::vector<std::string>(argv + 1, argv + argc));
    if (!line.error.empty()) {
        std::fprintf(stderr, "orbatune-service: %s\nRun 'orbatune-service --help' for help.\n",
                     line.error.c_str());
        return 2;
    }
    const orbatune::tools::ServiceOptions& options = line.options;
    if (options.help) return printAndExit(orbatune::tools::serviceHelp());
    if (options.version) {
        const orbatune::tools::InterfaceIdentity interface {
            ITarvoAidlInterface::descriptor, ITarvoAidlInterface::version, ITarvoAidlInterface::hash
        };
        return printAndExit(options.json
                                    ? orbatune::tools::versionJson("orbatune-service", interface)
                                    : orbatune::tools::versionText("orbatune-service", interface));
    }
    if (!options.registry.empty()) orbatune::tools::useRegistryDirectory(options.registry);

    static ServiceLog serviceLog(options.verbosity);
    const std::string name =
            orbatune::tools::fullServiceName(ITarvoAidlInterface::descriptor, options.instance);
    stopOnSignal(serviceLog, name);

    // The main thread joins below; with more than one thread the pool starts
    // one more, and adds the rest on demand.
    ABinderProcess_setThreadPoolMaxThreadCount(options.threads > 1 ? options.threads - 2 : 0);

    const std::shared_ptr<TarvoService> service =
            ndk::SharedRefBase::make<TarvoService>(name, serviceLog, options.replyDelay);
    const binder_exception_t registered =
            AServiceManager_addService(service->asBinder().get(), name.c_str());
    if (registered != EX_NONE) {
        serviceLog.write(Verbosity::kQuiet,
                         "cannot register " + name + ": " +
                                 orbatune::tools::describeException(registered) +
                                 " (is another service running under that name?)");
        return 1;
    }
    serviceLog.write(Verbosity::kQuiet, "serving " + name + " on " +
                                                std::to_string(options.threads) +
                                                (options.threads == 1 ? " thread" : " threads"));

    if (options.threads > 1) ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    serviceLog.write(Verbosity::kQuiet, "the thread pool stopped serving");
    return 1;
}
