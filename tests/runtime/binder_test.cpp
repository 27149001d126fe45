/*
 * Checks how a binder that lives in the calling process behaves through the NDK's C calls, from
 * defining its class to dropping its last reference. The classes made here share onCreate and
 * onDestroy: what a test passes to AIBinder_new goes to onCreate, is kept as the user data, and
 * comes back to onDestroy when the strong count reaches zero. A test that counts these callbacks
 * passes a Lifecycle on its stack, so it must drop its strong references before it returns. Tests
 * that need a class object of their own call defineClass(); the others share testClass().
 */
#include <android/binder_ibinder.h>
#include <android/binder_stability.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TestBinders.h"

namespace {

using orbatune::test::answerOk;
using orbatune::test::drainPipe;
using orbatune::test::dumpArgs;

// Counts the class callbacks of the binders made in a test.
struct Lifecycle {
    // Raised by onCreate while AIBinder_new runs, so it can be checked as soon as that returns.
    int created = 0;
    int destroyed = 0;
};

// The returned pointer becomes the binder's user data, so handing `args` back is what lets
// onDestroy find the same counters. Tests that do not count pass null.
void* onCreate(void* args) {
    auto* lifecycle = static_cast<Lifecycle*>(args);
    if (lifecycle != nullptr) ++lifecycle->created;
    return args;
}

void onDestroy(void* userData) {
    auto* lifecycle = static_cast<Lifecycle*>(userData);
    if (lifecycle != nullptr) ++lifecycle->destroyed;
}

// Each call makes a new class object, even for a descriptor used before; AssociateClassRules
// depends on that.
AIBinder_Class* defineClass(const char* descriptor) {
    return AIBinder_Class_define(descriptor, onCreate, onDestroy, answerOk);
}

// Defined once and shared, because a local binder is matched by class object and not by
// descriptor: a second definition would not be accepted for a binder made with the first.
AIBinder_Class* testClass() {
    static AIBinder_Class* clazz = defineClass("binder.test.IThing");
    return clazz;
}

TEST(BinderTest, ClassDefinition) {
    // The descriptor and the three callbacks are all required; leaving out one of them gives no
    // class.
    EXPECT_EQ(AIBinder_Class_define(nullptr, onCreate, onDestroy, answerOk), nullptr);
    EXPECT_EQ(AIBinder_Class_define("d", nullptr, onDestroy, answerOk), nullptr);
    EXPECT_EQ(AIBinder_Class_define("d", onCreate, nullptr, answerOk), nullptr);
    EXPECT_EQ(AIBinder_Class_define("d", onCreate, onDestroy, nullptr), nullptr);
    std::string descriptor = "binder.test.ICopied";
    AIBinder_Class* clazz = defineClass(descriptor.c_str());
    // Overwrites the caller's string after the definition, so the next check passes only if the
    // class keeps its own copy of the text.
    descriptor.assign("changed");
    EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), "binder.test.ICopied");
    EXPECT_EQ(AIBinder_new(nullptr, nullptr), nullptr);
}

// The count goes 1, 2, 1, 0, and onDestroy runs at the last step only.
TEST(BinderTest, StrongCountsAndOnDestroyOnce) {
    Lifecycle lifecycle;
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(lifecycle.created, 1);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AIBinder_incStrong(binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 0);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 1);

    // Null is accepted: the count reads as -1, and taking or dropping a reference does nothing.
    EXPECT_EQ(AIBinder_debugGetRefCount(nullptr), -1);
    AIBinder_incStrong(nullptr);
    AIBinder_decStrong(nullptr);
}

TEST(BinderTest, WeakPromotesWhileAliveAndNotAfter) {
    Lifecycle lifecycle;
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    ASSERT_NE(weak, nullptr);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1) << "a weak reference is not a strong one";

    // A successful promotion takes a strong reference that the caller has to drop: the count goes
    // from 1 to 2, hence the two decStrong calls below.
    AIBinder* promoted = AIBinder_Weak_promote(weak);
    EXPECT_EQ(promoted, binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(promoted);
    AIBinder_decStrong(binder);
    EXPECT_EQ(lifecycle.destroyed, 1);

    // Tried twice, since a failed attempt that left the count raised would let the second one
    // succeed on a destroyed binder.
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    EXPECT_EQ(lifecycle.destroyed, 1) << "a failed promotion brings nothing back";
    // The weak reference is owned apart from the strong ones and has to be deleted even after the
    // binder is destroyed.
    AIBinder_Weak_delete(weak);

    EXPECT_EQ(AIBinder_Weak_new(nullptr), nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(nullptr), nullptr);
    AIBinder_Weak_delete(nullptr);
}

TEST(BinderTest, UseAfterTheLastStrongReferenceAborts) {
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    // The weak reference keeps the memory, so the broken calls are seen.
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    AIBinder_decStrong(binder);
    // The statement runs in a child process, so the count here stays at zero for the second check.
    // The anchors require the message to be all that is written to standard error.
    EXPECT_DEATH(AIBinder_decStrong(binder), "^AIBinder: strong count went below zero\n$");
    EXPECT_DEATH(AIBinder_incStrong(binder),
                 "^AIBinder: strong reference taken after the last one went\n$");
    AIBinder_Weak_delete(weak);
}

TEST(BinderTest, AssociateClassRules) {
    // Same text as testClass() but another class object, to show that equal descriptors are not
    // enough.
    AIBinder_Class* sameDescriptor = defineClass("binder.test.IThing");
    AIBinder_Class* other = defineClass("binder.test.IOther");
    AIBinder* binder = AIBinder_new(testClass(), nullptr);

    EXPECT_TRUE(AIBinder_associateClass(binder, testClass()));
    EXPECT_FALSE(AIBinder_associateClass(binder, sameDescriptor))
            << "a local binder is of exactly one class object";
    EXPECT_FALSE(AIBinder_associateClass(binder, other));
    EXPECT_FALSE(AIBinder_associateClass(nullptr, testClass()));
    EXPECT_FALSE(AIBinder_associateClass(binder, nullptr));
    // The refused associations above have left the binder's class as it was.
    EXPECT_EQ(AIBinder_getClass(binder), testClass());
    EXPECT_EQ(AIBinder_getClass(nullptr), nullptr);
    AIBinder_decStrong(binder);
}

TEST(BinderTest, LocalBinderProperties) {
    Lifecycle lifecycle;
    AIBinder* binder = AIBinder_new(testClass(), &lifecycle);
    EXPECT_EQ(AIBinder_getUserData(binder), &lifecycle);
    EXPECT_EQ(AIBinder_getUserData(nullptr), nullptr);
    EXPECT_FALSE(AIBinder_isRemote(binder));
    EXPECT_TRUE(AIBinder_isAlive(binder));
    EXPECT_EQ(AIBinder_ping(binder), STATUS_OK);
    AIBinder_markVintfStability(binder);
    EXPECT_TRUE(AIBinder_isAlive(binder));
    AIBinder_decStrong(binder);
}

TEST(BinderTest, DumpRunsTheClassHook) {
    // A class of its own, because the hook is set on the class object: on testClass() it would
    // stay for the tests that run later.
    AIBinder_Class* plain = defineClass("binder.test.IPlain");
    AIBinder* binder = AIBinder_new(plain, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"-a", "b"};
    EXPECT_EQ(AIBinder_dump(binder, fds[1], args, 2), STATUS_OK) << "no hook: nothing to say";

    AIBinder_Class_setOnDump(plain, dumpArgs);
    EXPECT_EQ(AIBinder_dump(binder, fds[1], args, 2), STATUS_OK);
    // The pipe was also given to the dump made before the hook was set, so this exact match shows
    // that the earlier call wrote nothing.
    EXPECT_EQ(drainPipe(fds), "-a b");
    EXPECT_EQ(AIBinder_dump(nullptr, 1, nullptr, 0), STATUS_UNEXPECTED_NULL);
    AIBinder_decStrong(binder);
}

void onDied(void* cookie) {
    ++*static_cast<int*>(cookie);
}

// A local binder lives as long as its own process, so there is no death to report: linking is
// refused, and unlinking finds no link to remove.
TEST(BinderTest, LocalBindersCannotDie) {
    AIBinder* binder = AIBinder_new(testClass(), nullptr);
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onDied);
    ASSERT_NE(recipient, nullptr);
    int died = 0;
    EXPECT_EQ(AIBinder_linkToDeath(binder, recipient, &died), STATUS_INVALID_OPERATION);
    EXPECT_EQ(AIBinder_unlinkToDeath(binder, recipient, &died), STATUS_NAME_NOT_FOUND);
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_decStrong(binder);
    // Dropping the last reference is not a death either: the callback has not run.
    EXPECT_EQ(died, 0);
    EXPECT_EQ(AIBinder_DeathRecipient_new(nullptr), nullptr);
    AIBinder_DeathRecipient_delete(nullptr);
}

// With no transaction on this thread there is no caller, so the process's own ids are given.
TEST(BinderTest, CallingIdentityOutsideATransactionIsOurs) {
    EXPECT_EQ(AIBinder_getCallingUid(), getuid());
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
}

}  // namespace
