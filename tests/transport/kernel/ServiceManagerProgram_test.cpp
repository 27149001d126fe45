// binder_host_servicemanager's command line, without a driver: what it
// refuses and how it names the node it cannot use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/WaitForExit.h"

namespace {

// The -1 stays when no pipe could be made and matches no expected code, so such a run fails its
// case.
struct ProgramRun {
    int exitCode = -1;
    std::string errors;
};

ProgramRun runManager(const std::vector<std::string>& args, const char* deviceEnv = nullptr) {
    int pipeFds[2];
    // Both descriptors close on exec, but the copy that dup2() puts on stderr does not, so the
    // program keeps just that one.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ProgramRun{};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> argv;
        std::string program = BINDER_HOST_SERVICEMANAGER;
        argv.push_back(program.data());
        // The arguments are copied because execv() takes pointers to mutable characters. The
        // copies are complete before their addresses are taken, so no pointer is left dangling by
        // a reallocation.
        std::vector<std::string> copies = args;
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (deviceEnv != nullptr) {
            ::setenv("BINDER_HOST_DEVICE", deviceEnv, 1);
        } else {
            ::unsetenv("BINDER_HOST_DEVICE");
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProgramRun run;
    char buffer[512];
    ssize_t got;
    // Ends once no process holds the write end, which is why the parent closes its own first.
    // Reading before waiting keeps a program with much to say from blocking on a full pipe.
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.errors.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    run.exitCode = binder_host::testing::waitForExit(child, std::chrono::seconds(20), nullptr);
    return run;
}

TEST(ServiceManagerProgram, RefusesWhatItCannotUseAndNamesIt) {
    struct Case {
        std::vector<std::string> args;
        const char* deviceEnv;
        int exitCode;
        const char* errorNames;
    };
    // Exit code 1 goes with a node that cannot be used, whether named by option or environment,
    // and 2 with a command line that cannot.
    const Case cases[] = {
            {{"--device", "/nonexistent/binder"}, nullptr, 1, "/nonexistent/binder"},
            {{}, "/nonexistent/from-env", 1, "/nonexistent/from-env"},
            {{"--device", "/dev/null"}, nullptr, 1, "/dev/null"},
            {{"--ready-fd", "987"}, nullptr, 2, "--ready-fd 987"},
            {{"--ready-fd", "x"}, nullptr, 2, "--ready-fd x"},
            {{"--bogus"}, nullptr, 2, "usage"},
            {{"--device"}, nullptr, 2, "usage"},
    };
    for (const Case& test : cases) {
        std::string trace;
        for (const std::string& arg : test.args)
            trace += arg + " ";
        SCOPED_TRACE(trace + (test.deviceEnv ? test.deviceEnv : ""));
        const ProgramRun run = runManager(test.args, test.deviceEnv);
        EXPECT_EQ(run.exitCode, test.exitCode);
        EXPECT_NE(run.errors.find(test.errorNames), std::string::npos) << run.errors;
    }
}

}  // namespace
