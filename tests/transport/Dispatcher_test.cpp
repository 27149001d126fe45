#include "transport/socket/Dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace binder_host::socket {
namespace {

using namespace std::chrono_literals;

// A source that only lingers. Its first tick is held until release(), so
// that a second serving thread takes the ticks that come meanwhile.
class LingeringSource : public Dispatcher::Source {
  public:
    void onEvents(uint32_t) noexcept override {}

    bool onLingerTick(uint64_t) noexcept override {
        std::unique_lock<std::mutex> lock(lock_);
        ++ticks_;
        changed_.notify_all();
        if (ticks_ == 1) {
            changed_.wait_for(lock, 20s, [&] { return released_; });
            return true;
        }
        // Off the list once it has seen a tick after the held one.
        return false;
    }

    bool waitForTicks(int count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return ticks_ >= count; });
    }

    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int ticks_ = 0;
    bool released_ = false;
};

// serve() never returns: the dispatcher and its threads outlive the test.
Dispatcher& servedByTwoThreads() {
    auto* dispatcher = new Dispatcher;
    for (int i = 0; i < 2; ++i)
        std::thread([dispatcher] { dispatcher->serve(); }).detach();
    return *dispatcher;
}

TEST(Dispatcher, ALingeringSourceHeldInOneTickStillGetsTheNext) {
    Dispatcher& dispatcher = servedByTwoThreads();
    auto source = std::make_shared<LingeringSource>();
    ASSERT_TRUE(dispatcher.addLingering(source));
    ASSERT_TRUE(source->waitForTicks(1, 10s));
    // Ticks keep coming to the other thread while the first is held.
    std::this_thread::sleep_for(20ms);
    source->release();
    EXPECT_TRUE(source->waitForTicks(2, 10s)) << "the tick stopped while a source still lingered";
}

}  // namespace
}  // namespace binder_host::socket
