#include "transport/socket/WorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace binder_host::socket {
namespace {

// Appends its name to a log when it runs.
class NamedWork : public WorkQueue::Work {
  public:
    NamedWork(char name, std::string* log) : name_(name), log_(log) {}
    void run() noexcept override { log_->push_back(name_); }

  private:
    char name_;
    std::string* log_;
};

// Sources and order keys are compared by address only.
const char kSourceA = 'A';
const char kSourceB = 'B';
const char kKeyX = 'X';
const char kKeyY = 'Y';

struct Push {
    char name;
    const void* source;
    const void* orderKey;  // null: unordered
    bool runnableAtOnce;
};

struct OrderCase {
    const char* what;
    std::vector<Push> pushes;
    // The order one thread runs them in, finishing each item's key after it.
    const char* runOrder;
};

TEST(WorkQueue, RunsWorkInTurnsPerSourceAndInPushOrderPerKey) {
    const OrderCase cases[] = {
            {"unordered work of one source runs in push order",
             {{'a', &kSourceA, nullptr, true},
              {'b', &kSourceA, nullptr, true},
              {'c', &kSourceA, nullptr, true}},
             "abc"},
            {"sources take turns, one item each",
             {{'a', &kSourceA, nullptr, true},
              {'b', &kSourceA, nullptr, true},
              {'c', &kSourceA, nullptr, true},
              {'d', &kSourceB, nullptr, true},
              {'e', &kSourceB, nullptr, true}},
             "adbec"},
            {"work of one key waits for the one before it, whatever its source",
             {{'a', &kSourceA, &kKeyX, true},
              {'b', &kSourceB, &kKeyX, false},
              {'c', &kSourceA, &kKeyX, false}},
             "abc"},
            {"keys are independent of each other",
             {{'a', &kSourceA, &kKeyX, true},
              {'b', &kSourceA, &kKeyY, true},
              {'c', &kSourceA, &kKeyX, false},
              {'d', &kSourceA, &kKeyY, false}},
             "abcd"},
            {"unordered work passes keyed work that is waiting",
             {{'a', &kSourceA, &kKeyX, true},
              {'b', &kSourceA, &kKeyX, false},
              {'c', &kSourceA, nullptr, true},
              {'d', &kSourceB, nullptr, true}},
             "adcb"},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        WorkQueue queue;
        std::string log;
        size_t runnable = 0;
        for (const Push& push : c.pushes) {
            bool pushedRunnable = !push.runnableAtOnce;
            ASSERT_TRUE(queue.push(std::make_unique<NamedWork>(push.name, &log), push.source,
                                   push.orderKey, &pushedRunnable));
            EXPECT_EQ(pushedRunnable, push.runnableAtOnce) << push.name;
            if (pushedRunnable) ++runnable;
        }
        EXPECT_EQ(queue.runnable(), runnable);
        for (;;) {
            WorkQueue::Taken taken = queue.take();
            if (!taken.work) break;
            taken.work->run();
            queue.finish(taken.orderKey);
        }
        EXPECT_EQ(log, c.runOrder);
        EXPECT_EQ(queue.runnable(), 0u);
    }
}

// Until the item of a key that was taken is finished, nothing more of that
// key can be taken, even with other threads asking.
TEST(WorkQueue, KeyedWorkIsHeldUntilTheTakenItemFinishes) {
    WorkQueue queue;
    std::string log;
    bool runnable = false;
    ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('a', &log), &kSourceA, &kKeyX, &runnable));
    ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('b', &log), &kSourceA, &kKeyX, &runnable));
    EXPECT_FALSE(runnable);

    WorkQueue::Taken first = queue.take();
    ASSERT_TRUE(first.work);
    EXPECT_EQ(first.orderKey, &kKeyX);
    EXPECT_FALSE(queue.take().work) << "the second of the key was taken while the first runs";
    EXPECT_EQ(queue.runnable(), 0u);

    queue.finish(first.orderKey);
    EXPECT_EQ(queue.runnable(), 1u);
    WorkQueue::Taken second = queue.take();
    ASSERT_TRUE(second.work);
    second.work->run();
    EXPECT_EQ(log, "b");

    // The key is free again: new work of it is runnable at once.
    queue.finish(second.orderKey);
    ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('c', &log), &kSourceB, &kKeyX, &runnable));
    EXPECT_TRUE(runnable);
}

TEST(WorkQueue, FinishingUnorderedWorkOrAnUnknownKeyChangesNothing) {
    WorkQueue queue;
    std::string log;
    bool runnable = false;
    ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('a', &log), &kSourceA, &kKeyX, &runnable));
    ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('b', &log), &kSourceA, &kKeyX, &runnable));
    queue.finish(nullptr);
    queue.finish(&kKeyY);
    EXPECT_EQ(queue.runnable(), 1u);
    ASSERT_TRUE(queue.take().work);
    EXPECT_FALSE(queue.take().work);
}

// Drained entries of sources and keys are kept for the next ones, a bounded
// number of them, and an entry made from a spare starts empty: the work of
// earlier sources and keys neither reappears nor holds back the new.
TEST(WorkQueue, EntriesOfDrainedSourcesAndKeysAreReusedEmptyAndBounded) {
    WorkQueue queue;
    std::string log;
    constexpr size_t kNames = 3 * WorkQueue::kSpareEntries;
    std::vector<char> names(kNames);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        // Each source with a key of its own and two items of that key.
        for (size_t i = 0; i < kNames; ++i) {
            bool runnable = false;
            ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('a', &log), &names[i], &names[i],
                                   &runnable));
            EXPECT_TRUE(runnable);
            ASSERT_TRUE(queue.push(std::make_unique<NamedWork>('b', &log), &names[i], &names[i],
                                   &runnable));
            EXPECT_FALSE(runnable);
        }
        // Every first item, then every second: each key's second is made
        // runnable behind the sources already waiting.
        const std::string expected = std::string(kNames, 'a') + std::string(kNames, 'b');
        for (WorkQueue::Taken taken = queue.take(); taken.work; taken = queue.take()) {
            taken.work->run();
            queue.finish(taken.orderKey);
        }
        EXPECT_EQ(log, expected);
        EXPECT_FALSE(queue.take().work);
        EXPECT_EQ(queue.runnable(), 0u);
        EXPECT_EQ(queue.spareEntries(), 2 * WorkQueue::kSpareEntries) << "kept, up to the bound";
    }
}

// Work of one key that several threads serve still runs one item at a time,
// in push order; work of other keys runs beside it.
TEST(WorkQueue, KeyedWorkRunsOneAtATimeUnderConcurrentServers) {
    constexpr int kKeys = 4;
    constexpr int kItemsPerKey = 200;
    constexpr int kServers = 4;
    const char keys[kKeys] = {};

    struct KeyState {
        std::atomic<int> running{0};
        std::atomic<int> overlaps{0};
        std::vector<int> order;  // written only by the one runner of the key
    };
    KeyState state[kKeys];

    class CheckedWork : public WorkQueue::Work {
      public:
        CheckedWork(KeyState* key, int index) : key_(key), index_(index) {}
        void run() noexcept override {
            if (key_->running.fetch_add(1) != 0) key_->overlaps.fetch_add(1);
            key_->order.push_back(index_);
            key_->running.fetch_sub(1);
        }

      private:
        KeyState* key_;
        int index_;
    };

    WorkQueue queue;
    for (int i = 0; i < kItemsPerKey; ++i) {
        for (int k = 0; k < kKeys; ++k) {
            bool runnable = false;
            // Each key from two sources in turn, so fairness between sources
            // cannot stand in for ordering by key.
            const void* source = (i % 2 == 0) ? &kSourceA : &kSourceB;
            ASSERT_TRUE(queue.push(std::make_unique<CheckedWork>(&state[k], i), source, &keys[k],
                                   &runnable));
        }
    }

    std::atomic<int> done{0};
    std::vector<std::thread> servers;
    for (int s = 0; s < kServers; ++s) {
        servers.emplace_back([&] {
            // Bounded: a fault that strands work ends the test instead of
            // hanging it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (done.load() < kKeys * kItemsPerKey &&
                   std::chrono::steady_clock::now() < deadline) {
                WorkQueue::Taken taken = queue.take();
                if (!taken.work) {
                    std::this_thread::yield();
                    continue;
                }
                taken.work->run();
                taken.work.reset();
                queue.finish(taken.orderKey);
                done.fetch_add(1);
            }
        });
    }
    for (std::thread& server : servers)
        server.join();

    ASSERT_EQ(done.load(), kKeys * kItemsPerKey);
    for (int k = 0; k < kKeys; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        EXPECT_EQ(state[k].overlaps.load(), 0);
        ASSERT_EQ(state[k].order.size(), static_cast<size_t>(kItemsPerKey));
        for (int i = 0; i < kItemsPerKey; ++i)
            ASSERT_EQ(state[k].order[i], i);
    }
}

}  // namespace
}  // namespace binder_host::socket
