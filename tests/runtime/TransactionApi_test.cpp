/*
 * Sends transactions to local binders and checks the status, what becomes of the request and reply
 * parcels, and whether the class hook ran. Most cases share a fixture whose echo object notes each
 * call in the global gCalls; a count of 0 there shows that a transaction was refused or answered
 * before it reached the class. Requests normally start with the interface token, written by
 * AIBinder_prepareTransaction, and the token cases change or omit it. The rest cover the
 * transaction observer, the caller's identity in nested calls and after a fork, and a class that
 * rereads its own token.
 */
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestBinders.h"
#include "support/ForkedChild.h"

namespace {

using binder_host::testing::ForkedChild;
using orbatune::test::keepArgs;
using orbatune::test::noDestroy;

constexpr char kDescriptor[] = "transaction.test.IEcho";

// The first character lands in the top byte: '_', 'P', 'N', 'G' gives 0x5f504e47. The characters
// must be plain ASCII, since a negative char would set the bits above its own byte.
constexpr transaction_code_t packChars(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}
// These codes lie above LAST_CALL_TRANSACTION, so they cannot collide with a method code of a
// class.
constexpr transaction_code_t kPing = packChars('_', 'P', 'N', 'G');
constexpr transaction_code_t kInterface = packChars('_', 'N', 'T', 'F');
constexpr transaction_code_t kDump = packChars('_', 'D', 'M', 'P');

// What the echo object saw during its last call.
struct Calls {
    int count = 0;
    transaction_code_t code = 0;
    uid_t uid = 0;
    pid_t pid = 0;
};

// Plain and unsynchronized: tests read it as soon as AIBinder_transact returns, one-way calls
// included, so they rely on the hook having finished by then.
Calls gCalls;

// Echoes one int32 back, plus the caller's uid.
binder_status_t echoTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    // Noted before the parcel is read, so a call that then fails for lack of data is counted too.
    ++gCalls.count;
    gCalls.code = code;
    gCalls.uid = AIBinder_getCallingUid();
    gCalls.pid = AIBinder_getCallingPid();
    int32_t value = 0;
    // The first read must yield the caller's int32, so the hook depends on being handed the parcel
    // positioned just past the token. A read error is returned as it is and becomes the result of
    // the transaction.
    if (binder_status_t status = AParcel_readInt32(in, &value); status != STATUS_OK) return status;
    if (binder_status_t status = AParcel_writeInt32(out, value); status != STATUS_OK) return status;
    return AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
}

AIBinder_Class* echoClass() {
    // Defined on the first call and then shared by the binders of all fixture tests.
    static AIBinder_Class* clazz =
            AIBinder_Class_define(kDescriptor, keepArgs, noDestroy, echoTransact);
    return clazz;
}

// Gives each test a new echo binder and a cleared gCalls. The record is global and outlives the
// fixture, so without the reset counts would carry over from the test before.
class TransactionTest : public testing::Test {
  protected:
    void SetUp() override {
        gCalls = Calls{};
        binder_ = AIBinder_new(echoClass(), nullptr);
    }
    void TearDown() override {
        // Done here as well as in the observer test, because a failed ASSERT there returns early
        // and would leave the observer set with a cookie pointing at a dead local.
        ABinderHost_setTransactionObserver(nullptr, nullptr);
        AIBinder_decStrong(binder_);
    }

    // A request with the interface token and one int32.
    AParcel* request(int32_t value) {
        AParcel* in = nullptr;
        // EXPECT and not ASSERT, which needs a function returning void. The parcel returned
        // belongs to the caller until AIBinder_transact takes it; one that is not sent must be
        // deleted.
        EXPECT_EQ(AIBinder_prepareTransaction(binder_, &in), STATUS_OK);
        EXPECT_EQ(AParcel_writeInt32(in, value), STATUS_OK);
        return in;
    }

    AIBinder* binder_ = nullptr;
};

TEST_F(TransactionTest, TwoWayCallRunsTheClassWithTheTokenConsumed) {
    AParcel* in = request(17);
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_transact(binder_, 5, &in, &out, FLAG_PRIVATE_VENDOR), STATUS_OK);
    EXPECT_EQ(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(gCalls.count, 1);
    EXPECT_EQ(gCalls.code, 5u);
    EXPECT_EQ(AParcel_getDataPosition(out), 0) << "the reply is ready to read";
    int32_t value = 0;
    EXPECT_EQ(AParcel_readInt32(out, &value), STATUS_OK);
    // Reading from the start of the request instead would have echoed 22, the length word of the
    // token.
    EXPECT_EQ(value, 17);
    AParcel_delete(out);
}

TEST_F(TransactionTest, TokenIsChecked) {
    // The token vector serves as an optional: it holds no string or one. A null token is a string
    // written with length -1, which differs from writing nothing.
    struct Case {
        const char* name;
        std::vector<std::string> token;  // empty: no token at all
        bool writeNull;
    };
    // The last two tokens have 21 and 23 characters against the right 22. With the terminator and
    // padding all three fill 24 bytes, so the parcel size cannot tell them apart; the length and
    // the characters must.
    const Case cases[] = {
            {"no token", {}, false},
            {"null token", {}, true},
            {"other descriptor", {"transaction.test.IOther"}, false},
            {"prefix of the descriptor", {"transaction.test.IEch"}, false},
            {"descriptor with more after it", {std::string(kDescriptor) + "2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gCalls = Calls{};
        AParcel* in = AParcel_create();
        if (c.writeNull) AParcel_writeString(in, nullptr, -1);
        for (const std::string& token : c.token) {
            AParcel_writeString(in, token.data(), static_cast<int32_t>(token.size()));
        }
        // With no token this int32 stands first, where the length of the token is expected.
        AParcel_writeInt32(in, 1);
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(binder_, 1, &in, &out, 0), STATUS_BAD_TYPE);
        EXPECT_EQ(gCalls.count, 0) << "the class never sees a call with a wrong token";
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(TransactionTest, CodesOutsideTheCallRangeAreUnknown) {
    // Covers 0, below the first call code, the first value above the range, two large values, and
    // a code shaped like the runtime's own that is not one of those it answers.
    const transaction_code_t codes[] = {0, LAST_CALL_TRANSACTION + 1, 0x7fffffff, 0xffffffff,
                                        packChars('_', 'X', 'X', 'X')};
    for (transaction_code_t code : codes) {
        SCOPED_TRACE(code);
        // The token is right, so only the code can be the cause of the refusal.
        AParcel* in = request(1);
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(binder_, code, &in, &out, 0), STATUS_UNKNOWN_TRANSACTION);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(gCalls.count, 0);
    AParcel* in = request(1);
    AParcel* out = nullptr;
    // The upper bound itself still belongs to the class.
    EXPECT_EQ(AIBinder_transact(binder_, LAST_CALL_TRANSACTION, &in, &out, 0), STATUS_OK);
    EXPECT_EQ(gCalls.count, 1);
    AParcel_delete(out);
}

TEST_F(TransactionTest, RuntimeCodesAreAnsweredByTheRuntime) {
    // These parcels carry no token: the runtime's own codes are answered without one, and the
    // class hook does not run, as the final count shows.
    AParcel* in = AParcel_create();
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(binder_, kPing, &in, &out, 0), STATUS_OK);
    AParcel_delete(out);

    in = AParcel_create();
    // An ASSERT, because the reply is read next and there would be none after a failure.
    ASSERT_EQ(AIBinder_transact(binder_, kInterface, &in, &out, 0), STATUS_OK);
    int32_t length = 0;
    ASSERT_EQ(AParcel_readInt32(out, &length), STATUS_OK);
    // The reply starts with the string's length, 22, which leaves out the terminator.
    EXPECT_EQ(length, static_cast<int32_t>(sizeof kDescriptor - 1));
    AParcel_delete(out);

    // A dump request: the argument count, then the arguments.
    in = AParcel_create();
    AParcel_writeInt32(in, 0);
    ASSERT_EQ(AIBinder_transact(binder_, kDump, &in, &out, 0), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(out, &length), STATUS_OK);
    EXPECT_EQ(length, 0) << "no dump hook: no output";
    AParcel_delete(out);
    EXPECT_EQ(gCalls.count, 0);
}

TEST_F(TransactionTest, OneWayCallLeavesNoReply) {
    AParcel* in = request(3);
    // A non-null marker shows that the call itself clears the slot; with a null start the check
    // below would prove nothing. It must not be dereferenced.
    AParcel* out = reinterpret_cast<AParcel*>(0x1);
    EXPECT_EQ(AIBinder_transact(binder_, 2, &in, &out, FLAG_ONEWAY | FLAG_PRIVATE_VENDOR),
              STATUS_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(gCalls.count, 1);
    in = request(3);
    EXPECT_EQ(AIBinder_transact(binder_, 2, &in, nullptr, FLAG_ONEWAY), STATUS_OK)
            << "a one-way call needs no reply slot";
}

TEST_F(TransactionTest, UnknownFlagsAreRefusedAndTheRequestStillTaken) {
    // The last entry joins a known flag to an unknown bit: one unknown bit is enough to refuse the
    // whole set.
    const binder_flags_t flags[] = {0x02, 0x04, 0x10, 0x40, 0x80000000, FLAG_ONEWAY | 0x100};
    for (binder_flags_t flag : flags) {
        SCOPED_TRACE(flag);
        AParcel* in = request(1);
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(binder_, 1, &in, &out, flag), STATUS_BAD_VALUE);
        // The request is gone even though nothing was delivered, so a caller must not delete it or
        // send it again after an error.
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(gCalls.count, 0);
    AParcel* in = request(1);
    AParcel* out = nullptr;
    // The known flags are accepted together, so the refusals above come from the unknown bits.
    EXPECT_EQ(AIBinder_transact(binder_, 1, &in, &out, FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR),
              STATUS_OK);
    AParcel_delete(out);
}

TEST_F(TransactionTest, RequestIsTakenOnEveryPath) {
    // Leaks here would show under AddressSanitizer.
    AParcel* in = request(1);
    EXPECT_EQ(AIBinder_transact(nullptr, 1, &in, nullptr, 0), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(in, nullptr);
    in = request(1);
    EXPECT_EQ(AIBinder_transact(binder_, 1, &in, nullptr, 0), STATUS_UNEXPECTED_NULL)
            << "a two-way call needs a reply slot";
    EXPECT_EQ(in, nullptr);
    in = nullptr;
    AParcel* out = nullptr;
    // Two ways of having no request: a slot that holds null, and no slot at all.
    EXPECT_EQ(AIBinder_transact(binder_, 1, &in, &out, 0), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_transact(binder_, 1, nullptr, &out, 0), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(gCalls.count, 0);
}

TEST_F(TransactionTest, FailingCallGivesNoReply) {
    // The echo object fails when the int32 is missing.
    AParcel* in = nullptr;
    // Only the token is written, so the check passes and the hook runs out of data at its first
    // read. Its status reaches the caller unchanged.
    ASSERT_EQ(AIBinder_prepareTransaction(binder_, &in), STATUS_OK);
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(binder_, 1, &in, &out, 0), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(out, nullptr);
}

// Filled in by observe through the cookie pointer. The -1 in callsSeenByClass tells an observer
// that did not run from one that ran before the class, which stores 0.
struct Observed {
    int calls = 0;
    const AIBinder* binder = nullptr;
    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    int callsSeenByClass = -1;
};

void observe(void* cookie, const AIBinder* binder, transaction_code_t code, binder_flags_t flags) {
    auto* observed = static_cast<Observed*>(cookie);
    ++observed->calls;
    observed->binder = binder;
    observed->code = code;
    observed->flags = flags;
    // Taken at the moment of the notice, which is what lets the test prove the order of observer
    // and class.
    observed->callsSeenByClass = gCalls.count;
}

TEST_F(TransactionTest, ObserverSeesEachTransactionOnceBeforeDelivery) {
    Observed observed;
    ABinderHost_setTransactionObserver(observe, &observed);
    AParcel* in = request(1);
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_transact(binder_, 9, &in, &out, FLAG_PRIVATE_VENDOR), STATUS_OK);
    AParcel_delete(out);
    EXPECT_EQ(observed.calls, 1);
    EXPECT_EQ(observed.binder, binder_);
    EXPECT_EQ(observed.code, 9u);
    EXPECT_EQ(observed.flags, static_cast<binder_flags_t>(FLAG_PRIVATE_VENDOR));
    EXPECT_EQ(observed.callsSeenByClass, 0) << "seen before the object ran";

    in = request(1);
    ASSERT_EQ(AIBinder_transact(binder_, 2, &in, nullptr, FLAG_ONEWAY), STATUS_OK);
    EXPECT_EQ(observed.calls, 2);

    // A refused transaction is not sent.
    in = request(1);
    EXPECT_EQ(AIBinder_transact(binder_, 2, &in, &out, 0x4), STATUS_BAD_VALUE);
    EXPECT_EQ(observed.calls, 2);

    // The transaction after this still succeeds, and the count stays at 2.
    ABinderHost_setTransactionObserver(nullptr, nullptr);
    in = request(1);
    ASSERT_EQ(AIBinder_transact(binder_, 3, &in, &out, 0), STATUS_OK);
    AParcel_delete(out);
    EXPECT_EQ(observed.calls, 2);
}

TEST_F(TransactionTest, InProcessCallerIsThisProcess) {
    AParcel* in = request(1);
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_transact(binder_, 1, &in, &out, 0), STATUS_OK);
    AParcel_delete(out);
    EXPECT_EQ(gCalls.uid, getuid());
    EXPECT_EQ(gCalls.pid, getpid());
    // Outside a call the calling pid is the process itself.
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
}

TEST_F(TransactionTest, ForkedChildIsTheCallerOfItsOwnCalls) {
    // A call in the parent first, so that nothing the child sees is a value
    // read for the first time after the fork.
    AParcel* in = request(1);
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_transact(binder_, 1, &in, &out, 0), STATUS_OK);
    AParcel_delete(out);
    ASSERT_EQ(gCalls.pid, getpid());
    // Saved before the fork, since getpid() in the child gives the child's own pid.
    const pid_t parent = getpid();

    // Exit codes: 0 right, 1 the call failed, 2 the parent's pid inside the
    // call, 3 a wrong uid, 4 a wrong pid outside a call.
    ForkedChild child([&]() -> int {
        // The child has a copy of the parent's record, with the parent's pid in it. Clearing it
        // keeps a call that was not recorded from passing with old values. Failures go out as exit
        // codes, because gtest results in the child do not reach the parent.
        gCalls = Calls{};
        AParcel* childIn = request(2);
        AParcel* childOut = nullptr;
        if (AIBinder_transact(binder_, 1, &childIn, &childOut, 0) != STATUS_OK) return 1;
        AParcel_delete(childOut);
        if (gCalls.pid != getpid() || gCalls.pid == parent) return 2;
        if (gCalls.uid != getuid()) return 3;
        if (AIBinder_getCallingPid() != getpid()) return 4;
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(TransactionTest, PrepareTransactionWritesTheToken) {
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder_, &in), STATUS_OK);
    // Writing left the position at the end, so the parcel must be rewound before it can be read.
    AParcel_setDataPosition(in, 0);
    int32_t length = 0;
    ASSERT_EQ(AParcel_readInt32(in, &length), STATUS_OK);
    EXPECT_EQ(length, static_cast<int32_t>(sizeof kDescriptor - 1));
    // Four bytes of length, then 22 characters and a terminator, padded from 23 to 24, make 28.
    EXPECT_EQ(AParcel_getDataSize(in), static_cast<int32_t>(4 + ((sizeof kDescriptor + 3) & ~3u)));
    // This request is not sent, so the test still owns it.
    AParcel_delete(in);
    in = reinterpret_cast<AParcel*>(0x1);
    EXPECT_EQ(AIBinder_prepareTransaction(nullptr, &in), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(in, nullptr);
}

// A prepared request is checked by the bytes it holds when it is sent,
// whichever binder it was prepared for and whatever was written over it.
TEST_F(TransactionTest, PreparedTokenIsCheckedAsItStandsWhenSent) {
    // Another class of the same descriptor, and a class of another one.
    static AIBinder_Class* const twinClass =
            AIBinder_Class_define(kDescriptor, keepArgs, noDestroy, echoTransact);
    // The twin differs from echoClass as an object but not in its descriptor. Its success shows
    // that the token is matched by text, not by which class wrote it.
    static AIBinder_Class* const otherClass =
            AIBinder_Class_define("transaction.test.IOther", keepArgs, noDestroy, echoTransact);
    AIBinder* twin = AIBinder_new(twinClass, nullptr);
    AIBinder* other = AIBinder_new(otherClass, nullptr);

    // The change function edits the request after it was prepared for binder_ and before it goes
    // to the target; its lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        AIBinder* target;
        void (*change)(AParcel* in);
        binder_status_t expected;
    };
    const Case cases[] = {
            {"as prepared", binder_, [](AParcel*) {}, STATUS_OK},
            {"to a class of the same descriptor", twin, [](AParcel*) {}, STATUS_OK},
            {"to a class of another descriptor", other, [](AParcel*) {}, STATUS_BAD_TYPE},
            {"length word written over", binder_,
             [](AParcel* in) {
                 AParcel_setDataPosition(in, 0);
                 AParcel_writeInt32(in, 3);
             },
             STATUS_BAD_TYPE},
            {"characters written over", binder_,
             [](AParcel* in) {
                 // Offset 8 is past the length word and "tran", so the text becomes
                 // "tranAAAAion.test.IEcho" while its length stays right.
                 AParcel_setDataPosition(in, 8);
                 AParcel_writeInt32(in, 0x41414141);
             },
             STATUS_BAD_TYPE},
            {"a binder written over the characters", binder_,
             [](AParcel* in) {
                 // The length word at 0 is left as it was; only what follows it is replaced by the
                 // binder.
                 AParcel_setDataPosition(in, 4);
                 AIBinder* inert = orbatune::test::newInertBinder();
                 AParcel_writeStrongBinder(in, inert);
                 // Gives back the reference that newInertBinder handed to this case.
                 AIBinder_decStrong(inert);
             },
             STATUS_BAD_TYPE},
            {"the same token written again", binder_,
             [](AParcel* in) {
                 // Writing over the token is no reason to refuse by itself: the bytes end up the
                 // same, so the request is accepted.
                 AParcel_setDataPosition(in, 0);
                 AParcel_writeString(in, kDescriptor, sizeof kDescriptor - 1);
             },
             STATUS_OK},
            {"the other descriptor written in its place", binder_,
             [](AParcel* in) {
                 AParcel_setDataPosition(in, 0);
                 // Also 22 characters, so the int32 behind it keeps its place and only the text is
                 // wrong.
                 AParcel_writeString(in, "transaction.test.IOthe", 22);
             },
             STATUS_BAD_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gCalls = Calls{};
        AParcel* in = request(23);
        c.change(in);
        // The changes leave the position inside the token; moving it to the end sends every case
        // from where an unchanged request would stand.
        AParcel_setDataPosition(in, AParcel_getDataSize(in));
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(c.target, 1, &in, &out, 0), c.expected);
        EXPECT_EQ(gCalls.count, c.expected == STATUS_OK ? 1 : 0);
        if (c.expected == STATUS_OK) {
            int32_t value = 0;
            EXPECT_EQ(AParcel_readInt32(out, &value), STATUS_OK);
            EXPECT_EQ(value, 23) << "the class was handed the request just after the token";
        }
        AParcel_delete(out);
    }
    AIBinder_decStrong(other);
    AIBinder_decStrong(twin);
}

// Parcels are kept for reuse once deleted: a parcel made after a prepared
// one was dropped is checked by its own bytes, not by the token the dropped
// one held.
TEST_F(TransactionTest, ParcelMadeAfterADroppedRequestHasNoTokenOfItsOwn) {
    // Several rounds give reuse more than one chance to occur. If a reused parcel kept word of its
    // old token, this request without one would reach the class.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        gCalls = Calls{};
        AParcel_delete(request(1));
        AParcel* in = AParcel_create();
        AParcel_writeInt32(in, 1);
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(binder_, 1, &in, &out, 0), STATUS_BAD_TYPE);
        EXPECT_EQ(gCalls.count, 0);
    }
}

// What the class sees when it reads the request from the start.
struct SeenToken {
    // Where the position stood when the hook was entered; -1 means the hook did not run.
    int32_t handedAt = -1;
    std::string token;
};
SeenToken gSeenToken;

binder_status_t tokenReadingTransact(AIBinder*, transaction_code_t, const AParcel* in, AParcel*) {
    // Must come before the rewind, which loses this position.
    gSeenToken.handedAt = AParcel_getDataPosition(in);
    AParcel_setDataPosition(in, 0);
    int32_t length = 0;
    if (binder_status_t status = AParcel_readInt32(in, &length); status != STATUS_OK) {
        return status;
    }
    // Checked before the string is sized: a negative length would turn into a huge size_t, and no
    // token can be longer than its parcel.
    if (length < 0 || length > AParcel_getDataSize(in)) return STATUS_BAD_VALUE;
    gSeenToken.token.assign(static_cast<size_t>(length), '\0');
    for (int32_t i = 0; i < length; i += 4) {
        int32_t word = 0;
        if (binder_status_t status = AParcel_readInt32(in, &word); status != STATUS_OK) {
            return status;
        }
        // The first character is in the low byte, so "tran" arrives as 0x6e617274. The bound on i
        // + b drops the terminator and padding of the last word: of the eight words read for a
        // 29-character token, the last gives one character.
        for (int32_t b = 0; b < 4 && i + b < length; ++b)
            gSeenToken.token[static_cast<size_t>(i + b)] = static_cast<char>(word >> (8 * b));
    }
    return STATUS_OK;
}

TEST(TransactionTokenTest, ClassReadingFromTheStartSeesTheTokenOfAPreparedRequest) {
    constexpr char kReader[] = "transaction.test.ITokenReader";
    static AIBinder_Class* const clazz =
            AIBinder_Class_define(kReader, keepArgs, noDestroy, tokenReadingTransact);
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    gSeenToken = SeenToken{};
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder, &in), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(in), static_cast<int32_t>(4 + ((sizeof kReader + 3) & ~3u)));
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(binder, 1, &in, &out, 0), STATUS_OK);
    AParcel_delete(out);
    // Equal to the whole parcel size, 4 + 32 = 36, because nothing was written after the token.
    EXPECT_EQ(gSeenToken.handedAt, static_cast<int32_t>(4 + ((sizeof kReader + 3) & ~3u)));
    EXPECT_EQ(gSeenToken.token, kReader);
    AIBinder_decStrong(binder);
}

// Calls back into the same binder once, from inside a call.
binder_status_t nestingTransact(AIBinder* binder, transaction_code_t code, const AParcel*,
                                AParcel* out) {
    // Code 2 answers at once, which ends the nesting after one level.
    if (code == 2) return AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingPid()));
    AParcel* in = nullptr;
    if (binder_status_t status = AIBinder_prepareTransaction(binder, &in); status != STATUS_OK) {
        return status;
    }
    AParcel* reply = nullptr;
    binder_status_t status = AIBinder_transact(binder, 2, &in, &reply, 0);
    // Before the status check, so the reply is released on both paths.
    AParcel_delete(reply);
    if (status != STATUS_OK) return status;
    // Asked only after the inner call has returned, so it shows whether the outer caller's
    // identity survived it.
    return AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingPid()));
}

TEST(TransactionNestingTest, NestedInProcessCallsKeepTheIdentity) {
    AIBinder_Class* clazz =
            AIBinder_Class_define("transaction.test.INested", keepArgs, noDestroy, nestingTransact);
    AIBinder* binder = AIBinder_new(clazz, nullptr);
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder, &in), STATUS_OK);
    AParcel* out = nullptr;
    ASSERT_EQ(AIBinder_transact(binder, 1, &in, &out, 0), STATUS_OK);
    int32_t pid = 0;
    EXPECT_EQ(AParcel_readInt32(out, &pid), STATUS_OK);
    // This pid comes from the outer call; the inner reply was dropped inside the hook.
    EXPECT_EQ(pid, getpid());
    AParcel_delete(out);
    AIBinder_decStrong(binder);
}

}  // namespace
