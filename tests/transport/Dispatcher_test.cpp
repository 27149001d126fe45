#include "transport/socket/Dispatcher.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace binder_host::socket {
namespace {

using namespace std::chrono_literals;

// Generous: the suite also runs on a loaded 2-CPU machine and under qemu.
constexpr auto kBound = 20s;

// Looks at `done` until it holds or `kBound` passes; for states that no
// event announces (a thread now waiting in the set).
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A count that threads raise and a test waits on.
class Counter {
  public:
    void add() {
        std::lock_guard<std::mutex> guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kBound, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A dispatcher served by threads that the test starts; stopped and joined
// at the end, so that nothing outlives the test.
class DispatcherTest : public ::testing::Test {
  protected:
    void TearDown() override {
        dispatcher_->stop();
        if (!returned_.waitFor(static_cast<int>(threads_.size()))) {
            ADD_FAILURE() << "a serving thread did not return after stop()";
            // Joining would hang the suite: the threads and the dispatcher
            // they use are left behind.
            for (std::thread& thread : threads_)
                thread.detach();
            dispatcher_.release();
            return;
        }
        for (std::thread& thread : threads_)
            thread.join();
    }

    void serveOn(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                dispatcher_->serveUntilStopped();
                returned_.add();
            });
        }
    }

    std::unique_ptr<Dispatcher> dispatcher_ = std::make_unique<Dispatcher>();
    std::vector<std::thread> threads_;
    Counter returned_;
};

struct FunctionWork final : WorkQueue::Work {
    explicit FunctionWork(std::function<void()> body) : body(std::move(body)) {}
    void run() noexcept override { body(); }
    std::function<void()> body;
};

bool post(Dispatcher& dispatcher, std::function<void()> body) {
    return dispatcher.post(std::make_unique<FunctionWork>(std::move(body)), &dispatcher, nullptr,
                           false);
}

TEST_F(DispatcherTest, ServingThreadsReturnOnceStoppedWaitingOrArrivingLate) {
    serveOn(3);
    ASSERT_TRUE(eventually([&] { return dispatcher_->mayPark(); }))
            << "no serving thread came to wait in the set";
    dispatcher_->stop();
    ASSERT_TRUE(returned_.waitFor(3)) << "threads waiting in the set stay after stop()";
    EXPECT_TRUE(dispatcher_->stopped());
    EXPECT_FALSE(dispatcher_->mayPark()) << "nothing parks on a stopped dispatcher";
    // A thread that comes to serve afterwards returns at once.
    serveOn(1);
    EXPECT_TRUE(returned_.waitFor(4));
}

TEST_F(DispatcherTest, QueuedWorkRunsOnAServingThread) {
    serveOn(2);
    Counter ran;
    std::atomic<int> onServingThread{0};
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(post(*dispatcher_, [&] {
            if (Dispatcher::onServingThread()) onServingThread.fetch_add(1);
            ran.add();
        }));
    }
    ASSERT_TRUE(ran.waitFor(10));
    EXPECT_EQ(onServingThread.load(), 10);
    EXPECT_FALSE(Dispatcher::onServingThread()) << "the test's own thread does not serve";
}

// A source that only lingers and records the ticks it is handed; it stays
// on the list for `ticksWanted` of them. Its first tick can be held until
// release(), so that a second serving thread takes the ticks that come
// meanwhile.
class LingeringSource : public Dispatcher::Source {
  public:
    LingeringSource(int ticksWanted, bool holdFirst)
        : ticksWanted_(ticksWanted), holdFirst_(holdFirst) {}

    void onEvents(uint32_t) noexcept override {}

    bool onLingerTick(uint64_t tick) noexcept override {
        std::unique_lock<std::mutex> lock(lock_);
        ticks_.push_back(tick);
        changed_.notify_all();
        if (holdFirst_ && ticks_.size() == 1) {
            changed_.wait_for(lock, kBound, [&] { return released_; });
        }
        return static_cast<int>(ticks_.size()) < ticksWanted_;
    }

    bool waitForTicks(size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kBound, [&] { return ticks_.size() >= count; });
    }

    std::vector<uint64_t> ticks() {
        std::lock_guard<std::mutex> guard(lock_);
        return ticks_;
    }

    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    const int ticksWanted_;
    const bool holdFirst_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint64_t> ticks_;
    bool released_ = false;
};

TEST_F(DispatcherTest, ALingeringSourceHeldInOneTickStillGetsTheNext) {
    serveOn(2);
    auto source = std::make_shared<LingeringSource>(2, true);
    ASSERT_TRUE(dispatcher_->addLingering(source));
    ASSERT_TRUE(source->waitForTicks(1));
    // Ticks keep coming to the other thread while the first is held.
    std::this_thread::sleep_for(20ms);
    source->release();
    EXPECT_TRUE(source->waitForTicks(2)) << "the tick stopped while a source still lingered";
}

TEST_F(DispatcherTest, TheTickStopsWithTheLastLingeringSourceAndStartsAgain) {
    serveOn(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "after the tick stopped");
        auto source = std::make_shared<LingeringSource>(3, false);
        const uint64_t before = dispatcher_->lingerTick();
        ASSERT_TRUE(dispatcher_->addLingering(source));
        ASSERT_TRUE(source->waitForTicks(3));
        const std::vector<uint64_t> ticks = source->ticks();
        ASSERT_EQ(ticks.size(), 3u) << "a source that answered false was handed another tick";
        EXPECT_GT(ticks[0], before);
        EXPECT_LT(ticks[0], ticks[1]);
        EXPECT_LT(ticks[1], ticks[2]);
    }
}

// Parking is decided by who waits in the set; a recall is written for a
// parked thread only when work needs a thread and none can be had.
TEST_F(DispatcherTest, AParkedThreadIsRecalledOnlyWhenNoOtherCanServe) {
    EXPECT_FALSE(dispatcher_->mayPark()) << "nobody waits in the set yet";
    dispatcher_->parked(1);
    Counter ran;
    ASSERT_TRUE(post(*dispatcher_, [&] { ran.add(); }));
    EXPECT_TRUE(dispatcher_->takeRecall()) << "queued work with nobody to run it";
    EXPECT_FALSE(dispatcher_->takeRecall()) << "one recall per need";

    // A thread the pool can add is preferred to a parked one.
    struct Hook {
        static bool grow(void* counter) {
            static_cast<std::atomic<int>*>(counter)->fetch_add(1);
            return true;
        }
    };
    std::atomic<int> grown{0};
    dispatcher_->setStarvedHook(&Hook::grow, &grown);
    ASSERT_TRUE(post(*dispatcher_, [&] { ran.add(); }));
    EXPECT_EQ(grown.load(), 1);
    EXPECT_FALSE(dispatcher_->takeRecall());

    // With a thread in the set the work goes to it, and parking is allowed.
    serveOn(1);
    EXPECT_TRUE(ran.waitFor(2));
    ASSERT_TRUE(eventually([&] { return dispatcher_->mayPark(); }));
    ASSERT_TRUE(post(*dispatcher_, [&] { ran.add(); }));
    EXPECT_TRUE(ran.waitFor(3));
    EXPECT_FALSE(dispatcher_->takeRecall());

    // Stopping calls every parked thread back.
    dispatcher_->stop();
    pollfd recall{dispatcher_->recallFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&recall, 1, 0), 1) << "a parked thread would sleep on";
    EXPECT_TRUE(dispatcher_->takeRecall());
    dispatcher_->parked(-1);
}

}  // namespace
}  // namespace binder_host::socket
