// Round-trip figures of one machine, printed side by side by
// scripts/vm/kernel-binder-vm.sh:
//
//   binder_round_trip_figures ndk         two-way calls through the runtime,
//                                         over the transport the environment
//                                         chooses (BINDER_HOST_TRANSPORT)
//   binder_round_trip_figures raw-socket  the same payload over a bare
//                                         socketpair, what any transport over
//                                         sockets pays at least
//
// Each prints one line beginning with BINDER-VM-FIGURE: and exits 0, or
// says what failed and exits 1. In a VM under software emulation the times
// show that a path works and how paths of the same run compare, not how
// fast a real machine is.
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WaitForExit.h"

namespace binder_host::testing {
namespace {

// These rounds run first and are not recorded: each path makes 2200 round trips and reports the
// last 2000.
constexpr int kWarmUp = 200;
constexpr int kRoundTrips = 2000;
constexpr size_t kPayload = 64;
constexpr transaction_code_t kEchoBytes = FIRST_CALL_TRANSACTION;
constexpr char kDescriptor[] = "binder.host.figures.IRoundTrip";
constexpr char kInstance[] = "binder.host.figures.IRoundTrip/default";

using Clock = std::chrono::steady_clock;

int fail(const char* what) {
    std::fprintf(stderr, "binder_round_trip_figures: FAILED: %s\n", what);
    return 1;
}

// Mean and median of the round trips, in microseconds.
void printFigure(const std::string& what, std::vector<double>& micros) {
    // Needs at least one sample, since the mean divides by the count and the median reads an
    // element.
    double total = 0;
    for (double m : micros)
        total += m;
    // Only the middle element has to be in its sorted place, so a full sort is not needed. For
    // 2000 samples that is index 1000, the upper of the two middle values. The caller's vector is
    // left reordered.
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    std::printf("BINDER-VM-FIGURE: %-44s %8.1f us mean, %8.1f us median over %zu round trips\n",
                what.c_str(), total / static_cast<double>(micros.size()), micros[micros.size() / 2],
                micros.size());
    std::fflush(stdout);
}

binder_status_t echoBytes(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    if (code != kEchoBytes) return STATUS_UNKNOWN_TRANSACTION;
    int8_t bytes[kPayload];
    // Gives the parcel reader the array on the stack in place of an allocation. A length other
    // than 64 is refused, which keeps the read within the array and makes the call fail.
    auto fill = [](void* data, int32_t length, int8_t** buffer) {
        if (length != static_cast<int32_t>(kPayload)) return false;
        *buffer = static_cast<int8_t*>(data);
        return true;
    };
    if (binder_status_t s = AParcel_readByteArray(in, bytes, fill); s != STATUS_OK) return s;
    return AParcel_writeByteArray(out, bytes, static_cast<int32_t>(kPayload));
}

const AIBinder_Class* roundTripClass() {
    // Defined once per process, on first use. The service creates its binder with this class and
    // the client associates its proxy with it; the shared descriptor is what matches the two. The
    // user data is the null passed to AIBinder_new(), so there is nothing to free on destruction.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
            kDescriptor, [](void* args) { return args; }, [](void*) {}, echoBytes);
    return clazz;
}

// Entry point of the service process. Joining the thread pool keeps it serving until the parent
// kills it; exit code 2 means the name could not be published.
int serviceMain(const std::vector<std::string>&) {
    AIBinder* binder = AIBinder_new(roundTripClass(), nullptr);
    if (AServiceManager_addService(binder, kInstance) != EX_NONE) return 2;
    ABinderProcess_setThreadPoolMaxThreadCount(1);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
// A global object, so it is constructed before main() calls runChildMain() to look for a child's
// entry point.
const ChildMainRegistration kService("figures-service", serviceMain);

int throughTheRuntime() {
    // Read here only to label the printed figure; unset and empty both count as the socket
    // transport.
    const char* chosen = std::getenv("BINDER_HOST_TRANSPORT");
    const std::string transport = chosen != nullptr && *chosen != '\0' ? chosen : "socket";
    // The socket transport's registry: a directory of this run's own.
    TempDir registry("figures");
    if (registry.path().empty()) return fail("no temporary directory");
    ::setenv("BINDER_HOST_REGISTRY", registry.path().c_str(), 1);

    // Started after the registry variable is set, so that the child can inherit it and both
    // processes use the same directory.
    TestBinaryChild service("figures-service");
    if (!service.started()) return fail("the service did not start");
    AIBinder* binder = AServiceManager_waitForService(kInstance);
    if (binder == nullptr) return fail("the service did not appear");
    // The NDK wants a class associated with a proxy before a transaction can be prepared on it.
    if (!AIBinder_associateClass(binder, roundTripClass())) return fail("not the figures' class");

    const std::vector<int8_t> payload(kPayload, 5);
    std::vector<double> micros;
    micros.reserve(kRoundTrips);
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        // The measured time covers the whole call as a client pays for it: preparing and filling
        // the parcel, the transaction, and deleting the reply.
        const Clock::time_point start = Clock::now();
        AParcel* in = nullptr;
        AParcel* out = nullptr;
        binder_status_t status = AIBinder_prepareTransaction(binder, &in);
        if (status == STATUS_OK) {
            status = AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(kPayload));
        }
        if (status == STATUS_OK) {
            // AIBinder_transact() takes ownership of the input parcel whether or not it succeeds,
            // so this function deletes it only when the call was never made.
            status = AIBinder_transact(binder, kEchoBytes, &in, &out, 0);
        } else {
            AParcel_delete(in);
        }
        AParcel_delete(out);
        if (status != STATUS_OK) return fail("a call failed");
        if (i >= kWarmUp) {
            micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    AIBinder_decStrong(binder);
    // The service sits in its thread pool and does not end by itself; the wait then reaps it.
    service.kill(SIGKILL);
    service.wait();
    printFigure(transport + " transport, two-way call, " + std::to_string(kPayload) + " bytes",
                micros);
    return 0;
}

// Moves exactly kPayload bytes one way. A stream socket may take or give fewer at a time, say 40
// and then 24, so it loops until all 64 are through. End of stream and errors both return false.
bool moveAll(int fd, char* bytes, bool sending) {
    size_t done = 0;
    while (done < kPayload) {
        const ssize_t n = sending ? ::write(fd, bytes + done, kPayload - done)
                                  : ::read(fd, bytes + done, kPayload - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int overABareSocket() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair");
    const pid_t echo = ::fork();
    if (echo < 0) return fail("fork");
    if (echo == 0) {
        ::close(pair[0]);
        char bytes[kPayload];
        // Reads first and then answers, the reverse of the parent's order, so the two never both
        // wait to read. The loop ends when the parent closes its end; that shows as end of stream
        // only because this process has closed its own copy of pair[0].
        while (moveAll(pair[1], bytes, false) && moveAll(pair[1], bytes, true)) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    char bytes[kPayload] = {};
    std::vector<double> micros;
    micros.reserve(kRoundTrips);
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        const Clock::time_point start = Clock::now();
        if (!moveAll(pair[0], bytes, true) || !moveAll(pair[0], bytes, false)) {
            return fail("the echo process stopped");
        }
        if (i >= kWarmUp) {
            micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    ::close(pair[0]);
    // Closing the socket has told the echo process to stop, so this reaps it, with a bound on the
    // wait; its exit code is not used.
    waitForExit(echo, std::chrono::seconds(20), nullptr);
    printFigure("raw socketpair ping-pong, " + std::to_string(kPayload) + " bytes", micros);
    return 0;
}

}  // namespace
}  // namespace binder_host::testing

int main(int argc, char** argv) {
    using namespace binder_host::testing;
    int exitCode = 0;
    // The same executable also serves as the child process, so a child's command line must be
    // recognised before the modes below.
    if (runChildMain(argc, argv, &exitCode)) {
        // _exit() does not flush stdio, so anything the child printed would be lost without this.
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    if (argc == 2 && std::strcmp(argv[1], "ndk") == 0) return throughTheRuntime();
    if (argc == 2 && std::strcmp(argv[1], "raw-socket") == 0) return overABareSocket();
    std::fprintf(stderr, "usage: binder_round_trip_figures ndk|raw-socket\n");
    return 2;
}
