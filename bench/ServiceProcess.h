#pragma once

#include <android/binder_auto_utils.h>
#include <sys/types.h>

#include <string>

namespace orbatune::bench {

// A service for the figures across processes: this same binary, started
// again in serving mode, publishing a BenchService through the registry in
// the run's private registry directory.

// The argument that puts the binary in serving mode; the instance name
// follows it.
inline constexpr char kServeFlag[] = "--orbatune_serve";

// Makes a private temporary registry directory and points
// BINDER_HOST_REGISTRY at it, for this process and every service it starts.
// Call from main before any other thread runs. False, with a line on
// stderr, on failure.
bool makePrivateRegistry();

// Removes the directory again; harmless when there is none.
void removePrivateRegistry();

class ServiceProcess {
  public:
    explicit ServiceProcess(std::string instance) : instance_(std::move(instance)) {}
    // Stops the process if it still runs.
    ~ServiceProcess() { stop(); }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts the service process and waits a bounded time until it has
    // published its binder. False, with a line on stderr, when it did not
    // come up; it is stopped again then. Safe while other threads run: the
    // child only execs.
    bool start();

    // Stops the process (SIGTERM, then SIGKILL after a bounded wait).
    void stop();

    // A new strong reference to the service's binder, looked up in the
    // registry again on every call (so over a new connection); null when
    // the service is not running.
    ::ndk::SpAIBinder connect() const;

    // The service's process; -1 when it is not running.
    pid_t pid() const { return pid_; }

  private:
    bool exited();

    std::string instance_;
    pid_t pid_ = -1;
};

// The service that the figures share, started and stopped by main.
ServiceProcess& sharedService();

// A second one, which this process only ever connects to with the caller's
// spin turned off (BINDER_HOST_CALLER_SPIN=off), so that every connection
// to it is made with that setting whatever connections to the shared one
// exist. Started and stopped by main.
ServiceProcess& spinOffService();

// The serving mode's main: publishes a BenchService under `instance` and
// serves until killed. Returns only on failure.
int serveForever(const char* instance);

}  // namespace orbatune::bench
