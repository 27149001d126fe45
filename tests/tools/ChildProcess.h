// A program run by a test as a separate process, with its standard output
// and standard error captured. Every wait is bounded, so a hung child fails
// the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbatune::tools::testing {

class ChildProcess {
  public:
    // Starts `path` with `args` (argv[1]...), in this process's environment
    // plus `environment` ("NAME=value" entries, which win). Standard output
    // goes to the file `stdoutPath` when one is given (out() then stays
    // empty). Null when the process cannot be started.
    static std::unique_ptr<ChildProcess> start(const std::string& path,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& environment,
                                               const char* stdoutPath = nullptr);

    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until standard error holds `text`, at most `timeout`.
    bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);

    // Collects output until the child exits, at most `timeout`. The wait
    // status (as waitpid gives it), or nothing when the child still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    void sendSignal(int signal);

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    ChildProcess(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}

    // Reads what is there, waiting at most `timeout` for something to come.
    void collect(std::chrono::milliseconds timeout);

    pid_t pid_;
    int outFd_;
    int errFd_;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

struct Finished {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs a program to its end, at most `timeout`; a child still running then
// is killed and the test fails.
Finished runToEnd(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  const char* stdoutPath = nullptr);

}  // namespace orbatune::tools::testing
