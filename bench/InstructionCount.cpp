/*
 * Runs a fixed number of calls for each figure between opening and closing an instruction window,
 * after uncounted warm-up calls. The direct, in-process and ping-pong figures run first; the
 * service process starts after them and serves both the two-way and the one-way figure before it
 * is stopped. Where two processes take part, each has its own window, since a window covers one
 * process only. A failed figure turns the exit status to 1 but does not keep the later figures
 * from being tried.
 */
#include "InstructionCount.h"

#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Answer.h"
#include "BenchService.h"
#include "DirectCallee.h"
#include "ForkedPeer.h"
#include "InstructionWindow.h"
#include "ServiceCounters.h"
#include "ServiceProcess.h"
#include "SocketIo.h"

namespace orbatune::bench {

namespace {

using aidl::vendor::zorvik::hardware::orbatune::BpTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// Calls before a window opens: what the first calls set up (connections,
// serving threads, caches) is not the steady state.
constexpr long kWarmUpCalls = 200;
constexpr size_t kListLength = 16;
constexpr size_t kPingPongBytes = 64;
// Under callgrind everything is some fifty times slower.
constexpr int kPeerStopTimeoutMs = 60000;

bool directCalls(long calls) {
    std::unique_ptr<DirectCallee> callee = makeDirectCallee();
    const std::vector<int32_t> request = makeRequest(kListLength);
    auto call = [&] {
        std::vector<int32_t> answer = callee->answer(request);
        return answer.size() == request.size();
    };
    for (long i = 0; i < kWarmUpCalls; ++i)
        call();
    bool ok = true;
    openInstructionWindow();
    // The call stands before `ok`, so that a failure does not short-circuit the rest and the
    // window still holds the full number of calls.
    for (long i = 0; i < calls; ++i)
        ok = call() && ok;
    closeInstructionWindow("direct-call");
    return ok;
}

bool proxyCalls(ITarvoAidlInterface& proxy, long calls, const char* window) {
    const std::vector<int32_t> request = makeRequest(kListLength);
    StatusAidl status;
    ConfigsAidl configs;
    for (long i = 0; i < kWarmUpCalls; ++i) {
        if (!proxy.tarvoGetConfig(request, &status, &configs).isOk()) return false;
    }
    bool ok = true;
    openInstructionWindow();
    for (long i = 0; i < calls; ++i)
        ok = proxy.tarvoGetConfig(request, &status, &configs).isOk() && ok;
    closeInstructionWindow(window);
    // Only the last answer is compared, and after the window has closed, so that the check adds
    // nothing to the count.
    return ok && isAnswerFor(request, configs.values);
}

bool inProcessProxyCalls(long calls) {
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    // Built directly on the local binder, so that the calls pass through the proxy's code instead
    // of going straight to the service object.
    auto proxy = ::ndk::SharedRefBase::make<BpTarvoAidlInterface>(service->asBinder());
    return proxyCalls(*proxy, calls, "inproc-proxy");
}

bool pingPongCalls(long calls) {
    int fds[2];
    if (!makeStreamPair(fds)) return false;
    ForkedPeer peer(fds[1], [&] {
        char buffer[kPingPongBytes];
        // Both ends must run the same number of warm-up rounds: the child opens its window after
        // exactly this many echoes, and a different number on the near end would move warm-up
        // calls into the window or measured ones out of it.
        for (long i = 0; i < kWarmUpCalls; ++i) {
            if (!readAll(fds[1], buffer, sizeof buffer) || !writeAll(fds[1], buffer, sizeof buffer))
                return 1;
        }
        openInstructionWindow();
        // Runs until the near end closes its socket; the failed read is the normal way out and
        // leads to the dump.
        while (readAll(fds[1], buffer, sizeof buffer)) {
            if (!writeAll(fds[1], buffer, sizeof buffer)) return 1;
        }
        closeInstructionWindow("pingpong-server");
        return 0;
    });
    // With the parent's copy of the far end closed, a child that dies makes the parent's next read
    // fail instead of blocking for ever.
    close(fds[1]);
    if (!peer.valid()) {
        close(fds[0]);
        return false;
    }
    char request[kPingPongBytes] = {};
    char reply[kPingPongBytes];
    bool ok = true;
    for (long i = 0; i < kWarmUpCalls && ok; ++i)
        ok = writeAll(fds[0], request, sizeof request) && readAll(fds[0], reply, sizeof reply);
    openInstructionWindow();
    for (long i = 0; i < calls && ok; ++i)
        ok = writeAll(fds[0], request, sizeof request) && readAll(fds[0], reply, sizeof reply);
    closeInstructionWindow("pingpong-client");
    // Must come before finish: the child leaves its echo loop only when this end closes, and would
    // otherwise be waited for until the timeout and killed. The child's own copy of this
    // descriptor was closed right after the fork.
    close(fds[0]);
    // finish stands first so that the child gets the long timeout even after a failed call; the
    // destructor alone would allow it 5 seconds.
    return peer.finish(kPeerStopTimeoutMs) && ok;
}

bool crossProcessCalls(long calls) {
    std::shared_ptr<ITarvoAidlInterface> proxy =
            ITarvoAidlInterface::fromBinder(sharedService().connect());
    // A local binder would answer without leaving this process, and the figure would measure
    // something else.
    if (proxy == nullptr || !proxy->isRemote()) return false;
    // The service's window opens before and closes after the client's, so
    // it holds the tail of one control call and the head of another beside
    // the measured ones.
    StatusAidl status;
    ConfigsAidl configs;
    const std::vector<int32_t> request = makeRequest(kListLength);
    for (long i = 0; i < kWarmUpCalls; ++i) {
        if (!proxy->tarvoGetConfig(request, &status, &configs).isOk()) return false;
    }
    if (!openServiceInstructionWindow(*proxy)) return false;
    bool ok = true;
    openInstructionWindow();
    for (long i = 0; i < calls; ++i)
        ok = proxy->tarvoGetConfig(request, &status, &configs).isOk() && ok;
    closeInstructionWindow("xproc-client");
    // The service's window is closed first in the expression, so that it is closed even when a
    // call has failed.
    return closeServiceInstructionWindow(*proxy, "xproc-service") && ok;
}

// One-way calls: the client's window holds the sends, the service's the
// runs, up to the drain call that waits for the last of them.
bool oneWayCalls(long calls) {
    std::shared_ptr<ITarvoAidlInterface> proxy =
            ITarvoAidlInterface::fromBinder(sharedService().connect());
    if (proxy == nullptr || !proxy->isRemote()) return false;
    const std::string text(32, 't');
    const std::vector<int32_t> params = {1, 2, 3, 4};
    StatusAidl status;
    ConfigsAidl configs;
    // Sends `count` events and then has the service wait for them. The service compares each code
    // with its running count, so codes must start at 0 and rise by one; for 200 events the drain
    // has to answer {200, 0}, that is, all seen and none out of order.
    auto burst = [&](int32_t count, bool counted) {
        if (!startServiceBurst(*proxy)) return false;
        for (int32_t code = 0; code < count; ++code) {
            if (!proxy->tarvoEvent(code, text, params).isOk()) return false;
        }
        // Closed before the drain, so that the client's count holds the sends and not the two-way
        // call that waits for them.
        if (counted) closeInstructionWindow("oneway-client");
        return proxy->tarvoGetConfig({BenchService::kDrainRequest, count}, &status, &configs)
                       .isOk() &&
               configs.values.size() == 2 && configs.values[0] == count && configs.values[1] == 0;
    };
    // This burst ends with a drain too, so the warm-up events have all run before the service's
    // window opens and none leaks into it.
    if (!burst(static_cast<int32_t>(kWarmUpCalls), false)) return false;
    if (!openServiceInstructionWindow(*proxy)) return false;
    // The burst's opening call falls inside the client's window: one
    // two-way call among `calls` one-way ones.
    openInstructionWindow();
    bool ok = burst(static_cast<int32_t>(calls), true);
    return closeServiceInstructionWindow(*proxy, "oneway-service") && ok;
}

bool report(const char* figure, bool ok) {
    std::fprintf(stderr, "orbatune_bench: %s: %s\n", figure, ok ? "done" : "FAILED");
    return ok;
}

}  // namespace

int countInstructions(long calls) {
    if (!underValgrind()) {
        std::fprintf(stderr,
                     "orbatune_bench: not under callgrind, the calls run but nothing is "
                     "counted\n");
    }
    // Before the service starts, so that it inherits the setting too.
    setenv("BINDER_HOST_CALLER_SPIN", "off", 1);
    bool ok = report("direct-call", directCalls(calls));
    ok = report("inproc-proxy", inProcessProxyCalls(calls)) && ok;
    ok = report("pingpong", pingPongCalls(calls)) && ok;
    // The service is started here and stays up for the one-way figure below. When the start fails,
    // the calls are skipped and the figure is reported as failed.
    ok = report("xproc", sharedService().start() && crossProcessCalls(calls)) && ok;
    ok = report("oneway", oneWayCalls(calls)) && ok;
    sharedService().stop();
    std::printf("calls %ld\n", calls);
    return ok ? 0 : 1;
}

}  // namespace orbatune::bench
