// Reference counting from many threads at once; meant to run under
// ThreadSanitizer as well.
#include <android/binder_ibinder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestBinders.h"

namespace {

using orbatune::test::answerOk;
using orbatune::test::countDestroyed;
using orbatune::test::destroyedBinders;
using orbatune::test::keepArgs;

// The static is initialized once, so both tests use the same class object. They also share the
// destroyedBinders counter, which is why it is set to 0 before each binder is made.
AIBinder_Class* testClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define("binder.threads.test", keepArgs, countDestroyed, answerOk);
    return clazz;
}

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

TEST(BinderThreadsTest, ConcurrentIncDecAndPromote) {
    destroyedBinders = 0;
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    // Holds the threads back until all have been started, so that their rounds overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread owns one strong reference for its whole run.
        AIBinder_incStrong(binder);
        threads.emplace_back([binder, weak, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                AIBinder_incStrong(binder);
                // Cannot give null here: the thread's own reference and the one just taken both
                // keep the binder alive. Each round takes two references and drops two.
                AIBinder* promoted = AIBinder_Weak_promote(weak);
                EXPECT_EQ(promoted, binder);
                AIBinder_decStrong(promoted);
                AIBinder_decStrong(binder);
            }
            AIBinder_decStrong(binder);
        });
    }
    // The count was 1 + 8 = 9; this leaves the threads' eight. The last thread to finish therefore
    // destroys the binder, and this thread must not use the pointer again.
    AIBinder_decStrong(binder);
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(destroyedBinders.load(), 1);
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    AIBinder_Weak_delete(weak);
}

// Promotions racing with the last release: each either gets a reference to a
// live binder or null, and the binder is destroyed exactly once.
TEST(BinderThreadsTest, PromoteRacesTheLastRelease) {
    // One round offers a single last release to race with, hence the many repetitions.
    for (int round = 0; round < 200; ++round) {
        destroyedBinders = 0;
        AIBinder* binder = AIBinder_new(testClass(), nullptr);
        std::vector<AIBinder_Weak*> weaks;
        // One weak reference for each thread, where the test above shares a single one between all
        // its threads.
        for (int t = 0; t < 4; ++t)
            weaks.push_back(AIBinder_Weak_new(binder));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (AIBinder_Weak* weak : weaks) {
            threads.emplace_back([weak, &go] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 50; ++i) {
                    AIBinder* promoted = AIBinder_Weak_promote(weak);
                    // Once the binder is gone it stays gone, so further attempts would also give
                    // null.
                    if (promoted == nullptr) break;
                    // Only a lower bound can be checked, since the other threads change the count
                    // at the same time.
                    EXPECT_GT(AIBinder_debugGetRefCount(promoted), 0);
                    AIBinder_decStrong(promoted);
                }
            });
        }
        go = true;
        // Comes after the gate opens, so promotions may land before or after it. If a thread holds
        // a promoted reference at this moment, that thread makes the last release instead.
        AIBinder_decStrong(binder);
        // The threads use this round's go by reference, so they must end before it leaves scope;
        // the counter is also final only then.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(destroyedBinders.load(), 1);
        for (AIBinder_Weak* weak : weaks) {
            EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
            AIBinder_Weak_delete(weak);
        }
    }
}

}  // namespace
