/*
 * Starts child processes for tests and collects their exit status and output within time limits.
 * TestBinaryChild executes the running binary again with a flag and a name, which runChildMain()
 * in the new process looks up among the registered functions. ProgramChild starts another program
 * and reads its pipes while it waits, because a child blocked on a full pipe would never exit.
 * Both remember whether the child has been reaped: after that its pid may belong to another
 * process, so it is no longer signalled or waited for.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "support/WaitForExit.h"

extern char** environ;

namespace binder_host::testing {
namespace {

constexpr char kChildFlag[] = "--test-child";

// Made on first use, so static registration objects in other source files can add to it whatever
// the order of initialisation. It is never deleted, so it stays usable while the process exits.
std::map<std::string, ChildMain>& mains() {
    static std::map<std::string, ChildMain>* registered = new std::map<std::string, ChildMain>;
    return *registered;
}

}  // namespace

ChildMainRegistration::ChildMainRegistration(const char* name, ChildMain main) {
    // A later registration under the same name replaces the earlier one.
    mains()[name] = main;
}

bool runChildMain(int argc, char** argv, int* exitCode) {
    // The expected form is program, flag, name, then arguments: `self --test-child echo a` runs
    // `echo` with {"a"}.
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    auto found = mains().find(argv[2]);
    if (found == mains().end()) {
        *exitCode = 100;
        // An unknown name still counts as handled; with false the child would go on to run the
        // tests itself, and those start children again.
        return true;
    }
    *exitCode = found->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

TestBinaryChild::TestBinaryChild(const std::string& name, const std::vector<std::string>& args) {
    // Everything the child needs is made before fork: after it, only exec.
    std::vector<std::string> words = {"/proc/self/exe", kChildFlag, name};
    words.insert(words.end(), args.begin(), args.end());
    // Holds pointers into `words`, which must not change from here until exec.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char self[4096];
    // readlink adds no terminator, so one byte is kept for it. On failure pid_ stays -1 and
    // started() is false.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    // A failed fork also leaves started() false, but a failed exec does not: it shows as exit code
    // 127 from wait().
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv(self, argv.data());
        ::_exit(127);
    }
}

TestBinaryChild::~TestBinaryChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

int TestBinaryChild::wait(std::chrono::milliseconds timeout, int* signal) {
    // waitForExit() reaps the child on a normal end and after its kill on timeout, so from here on
    // the destructor and kill() must leave the pid alone.
    reaped_ = true;
    return waitForExit(pid_, timeout, signal);
}

void TestBinaryChild::kill(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries whose name also appears in `extra` are dropped, not just followed by the new
// ones: with `A=1` inherited and `A=2` given, the child sees only `A=2`. Two entries for one name
// would leave the choice to the child's lookup.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current(*entry);
        const std::string name = current.substr(0, current.find('='));
        bool overridden = false;
        for (const std::string& e : extra)
            overridden |= e.substr(0, e.find('=')) == name;
        if (!overridden) merged.push_back(current);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// Never negative, because poll takes a negative timeout as no limit at all.
std::chrono::milliseconds left(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

std::unique_ptr<ProgramChild> ProgramChild::start(const std::string& path,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& environment,
                                                  const char* stdoutPath) {
    int stdoutFile = -1;
    if (stdoutPath != nullptr) {
        // Opened without O_CREAT, so the file has to exist already.
        stdoutFile = open(stdoutPath, O_WRONLY | O_CLOEXEC);
        if (stdoutFile < 0) return nullptr;
    }
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray write end
    // there would hold back end of file.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        if (stdoutFile >= 0) close(stdoutFile);
        return nullptr;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        if (stdoutFile >= 0) close(stdoutFile);
        return nullptr;
    }
    // Everything exec needs is made before fork: the child of a threaded
    // process may only call async-signal-safe functions.
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    const std::vector<std::string> envStrings = mergedEnvironment(environment);
    // Points into `argStrings`, as `envp` does into `envStrings`; both have to stay unchanged
    // until exec.
    std::vector<char*> argv;
    for (const std::string& a : argStrings)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // The descriptors dup2 makes do not carry close-on-exec, so the standard streams survive
        // exec while the originals close.
        dup2(stdoutFile >= 0 ? stdoutFile : outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
        execve(path.c_str(), argv.data(), envp.data());
        // A program that cannot be executed is therefore seen as exit code 127, not as a null
        // result from start().
        _exit(127);
    }
    // The parent has to give up its write ends, or its reads would never meet end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (stdoutFile >= 0) close(stdoutFile);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return nullptr;
    }
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<ProgramChild>(new ProgramChild(pid, outPipe[0], errPipe[0]));
}

ProgramChild::~ProgramChild() {
    // An empty status_ means not yet reaped, so the pid is still this child's.
    if (!status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

// One poll and at most one read of 4096 bytes from each stream, so callers loop. A closed stream
// has descriptor -1, which poll skips; with both closed this only waits out the timeout.
void ProgramChild::collect(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
    // A timeout and an interrupted poll both end here with nothing read; the caller's loop checks
    // its deadline and tries again.
    if (ready <= 0) return;
    int* const owners[2] = {&outFd_, &errFd_};
    std::string* const sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // End of file or a real error closes the stream and marks it -1; EAGAIN and EINTR leave it
        // open for the next round.
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fds[i].fd);
            *owners[i] = -1;
        }
    }
}

bool ProgramChild::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Searches all that has been collected, so text split between two reads is found, and text
    // already there succeeds even with a zero timeout.
    while (err_.find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        if (errFd_ < 0) return false;  // the child closed it: no more will come
        collect(std::min(left(deadline), std::chrono::milliseconds(100)));
    }
    return true;
}

std::optional<int> ProgramChild::waitForExit(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            break;
        }
        // The child is left running, and the caller may wait again; the destructor kills it
        // otherwise.
        if (Clock::now() >= deadline) return std::nullopt;
        if (outFd_ < 0 && errFd_ < 0) {
            usleep(10000);
        } else {
            // Reading during the wait keeps the pipes from filling up and blocking the child.
            collect(std::min(left(deadline), std::chrono::milliseconds(50)));
        }
    }
    // What the child wrote before it ended is still in the pipes; a
    // grandchild holding them open must not keep the test waiting.
    const Clock::time_point drainDeadline = Clock::now() + std::chrono::seconds(5);
    // This limit is separate from `timeout`, so the call can last about five seconds longer than
    // asked.
    while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < drainDeadline) {
        collect(std::chrono::milliseconds(50));
    }
    return status_;
}

void ProgramChild::sendSignal(int signal) {
    if (!status_) kill(pid_, signal);
}

Finished runToEnd(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, std::chrono::milliseconds timeout,
                  const char* stdoutPath) {
    Finished finished;
    std::unique_ptr<ProgramChild> child = ProgramChild::start(path, args, environment, stdoutPath);
    if (!child) {
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(errno);
        return finished;
    }
    const std::optional<int> status = child->waitForExit(timeout);
    // Copied before the status is looked at, so that a timeout still reports what the child wrote.
    finished.out = child->out();
    finished.err = child->err();
    if (!status) {
        ADD_FAILURE() << path << " did not finish within " << timeout.count() << " ms; stderr:\n"
                      << finished.err;
        return finished;
    }
    // A child ended by a signal keeps exitCode at -1 and records no test failure here, so callers
    // have to check the code.
    if (WIFEXITED(*status)) finished.exitCode = WEXITSTATUS(*status);
    return finished;
}

}  // namespace binder_host::testing
