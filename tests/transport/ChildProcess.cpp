/*
 * Runs the current executable again as a child process and picks, inside that child, which
 * registered main to run. The constructor forks and execs with a flag and a name; runChildMain in
 * the new process looks the name up in the table its own static registrations filled. The parent
 * keeps the pid and whether wait was called, which decides if kill and the destructor still
 * signal.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>

#include "WaitForExit.h"

namespace binder_host::testing {
namespace {

constexpr char kChildFlag[] = "--transport-child";

std::map<std::string, ChildMain>& mains() {
    // Made on first use, because registrations in other files may run in any order during static
    // initialization, and never destroyed.
    static std::map<std::string, ChildMain>* registered = new std::map<std::string, ChildMain>;
    return *registered;
}

}  // namespace

ChildMainRegistration::ChildMainRegistration(const char* name, ChildMain main) {
    mains()[name] = main;
}

bool runChildMain(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    auto found = mains().find(argv[2]);
    if (found == mains().end()) {
        *exitCode = 100;
        return true;
    }
    *exitCode = found->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

ChildProcess::ChildProcess(const std::string& name, const std::vector<std::string>& args) {
    // Everything the child needs is made before fork: after it, only exec.
    std::vector<std::string> words = {"/proc/self/exe", kChildFlag, name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    char self[4096];
    // readlink writes no terminator, so one byte is kept for it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // pid_ stays -1, so started() answers false.
    if (length <= 0) return;
    self[length] = '\0';
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv(self, argv.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

int ChildProcess::wait(std::chrono::milliseconds timeout, int* signal) {
    reaped_ = true;
    return waitForExit(pid_, timeout, signal);
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

}  // namespace binder_host::testing
