// Children for cross-process tests: this test binary run again, fresh, with
// one of the mains registered below. A child is waited for with a bound, and
// killed when the test ends, so that a failing test cannot hang or leave a
// process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace binder_host::testing {

// A child main: gets the arguments after its name, returns the exit code.
using ChildMain = int (*)(const std::vector<std::string>& args);

// Registers `main` under `name`; for static registration objects.
struct ChildMainRegistration {
    ChildMainRegistration(const char* name, ChildMain main);
};

// Called by the test binary's main: runs the child main named by
// "--transport-child <name> args..." and answers true with its exit code in
// `*exitCode`, or answers false when the arguments name no child.
bool runChildMain(int argc, char** argv, int* exitCode);

class ChildProcess {
  public:
    ChildProcess(const std::string& name, const std::vector<std::string>& args = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code, or -1 when it did not end within `timeout` (it is then
    // killed) or a signal ended it (stored in `*signal` when asked for).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20), int* signal = nullptr);
    void kill(int signal);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace binder_host::testing
