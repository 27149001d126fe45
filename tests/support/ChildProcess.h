// Child processes that tests start, each waited for with a bound and killed
// when its owner goes, so that a failing test can neither hang nor leave a
// process behind. Two kinds:
// - TestBinaryChild: this test binary run again, fresh, with one of the child
//   mains registered below (the binary's main is TestBinaryMain.cpp, or calls
//   runChildMain() itself). Its output goes where the test's goes.
// - ProgramChild: another program with arguments and extra environment, its
//   standard output and standard error captured.
// A function run in a forked copy of the test is ForkedChild.h.
//
// Both start their program with exec, so under qemu user mode the library
// that scripts/ci/aarch64.sh preloads into every test program runs it through
// ORBATUNE_TEST_EMULATOR.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace binder_host::testing {

// A child main: gets the arguments after its name, returns the exit code.
using ChildMain = int (*)(const std::vector<std::string>& args);

// Registers `main` under `name`; for static registration objects.
struct ChildMainRegistration {
    ChildMainRegistration(const char* name, ChildMain main);
};

// Called by the test binary's main: runs the child main named by the
// arguments TestBinaryChild gives it and answers true with its exit code in
// `*exitCode` (100 when no main has that name), or answers false when the
// arguments name no child.
bool runChildMain(int argc, char** argv, int* exitCode);

class TestBinaryChild {
  public:
    // Runs the child main `name` with `args`; started() tells whether it did.
    TestBinaryChild(const std::string& name, const std::vector<std::string>& args = {});
    ~TestBinaryChild();
    TestBinaryChild(const TestBinaryChild&) = delete;
    TestBinaryChild& operator=(const TestBinaryChild&) = delete;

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

class ProgramChild {
  public:
    // Starts `path` with `args` (argv[1]...), in this process's environment
    // plus `environment` ("NAME=value" entries, which win), standard input
    // from /dev/null. Standard output goes to the file `stdoutPath` when one
    // is given (out() then stays empty). Null when the process cannot be
    // started.
    static std::unique_ptr<ProgramChild> start(const std::string& path,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& environment,
                                               const char* stdoutPath = nullptr);

    // Kills the child if it still runs, and reaps it.
    ~ProgramChild();

    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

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
    ProgramChild(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}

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

}  // namespace binder_host::testing
