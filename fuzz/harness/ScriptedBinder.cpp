/*
 * Calls an AIDL proxy with arguments taken from a script, while a local binder answers those calls
 * from the same script, and compares each result with the answer given. runProxyScript sets
 * currentScript and loops over ProxyRun::callOne; a call that reaches the binder runs onTransact,
 * which counts it in transactions and leaves its answer in lastAnswer for the check that follows.
 * The script is thus consumed in a fixed order: operation, arguments, answer, reply bytes. The
 * binder and the default implementation last for the whole process, the proxy and its caches for
 * one input.
 */
#include "ScriptedBinder.h"

#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>

#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ParcelBytes.h"

namespace orbatune::fuzz {
namespace {

using aidl::vendor::zorvik::hardware::orbatune::BpTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterfaceDefault;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;

// The script of the input being run, and what the binder answered last.
// Transactions on a local binder run on the calling thread, so the fuzzer's
// one thread is the only user.
FuzzInput* currentScript = nullptr;
// Not reset between inputs, so users compare it with a value taken just before the call.
int transactions = 0;
// Keeps the answer of an earlier call when the proxy replies from its cache, so it means something
// only once a transaction is known to have been sent.
binder_status_t lastAnswer = STATUS_OK;

binder_status_t answerFromScript() {
    // Mostly STATUS_OK, so that replies get read; otherwise the codes a
    // remote side or the runtime gives, or any value.
    static constexpr binder_status_t kFailures[] = {
            STATUS_UNKNOWN_TRANSACTION, STATUS_DEAD_OBJECT,        STATUS_BAD_VALUE,
            STATUS_UNEXPECTED_NULL,     STATUS_FAILED_TRANSACTION, STATUS_NO_MEMORY,
    };
    const uint8_t choice = currentScript->takeByte();
    // 192 of the 256 byte values end here. Of the rest, 0xc0 to 0xc5 pick from the table, 0xc0
    // being STATUS_UNKNOWN_TRANSACTION, and 0xc6 to 0xff take a whole int32, which may again be 0
    // or a code from the table.
    if (choice < 0xc0) return STATUS_OK;
    const size_t index = choice - 0xc0;
    if (index < sizeof kFailures / sizeof kFailures[0]) return kFailures[index];
    return currentScript->takeI32();
}

// Ignores the request and fills the reply even when the answer is a failure. The reply bytes are
// taken from the script also when there is no reply parcel, so the script's layout does not depend
// on it.
binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* reply) {
    ++transactions;
    lastAnswer = answerFromScript();
    const std::vector<uint8_t> bytes = currentScript->takeSizedBytes();
    if (reply != nullptr) FUZZ_CHECK(appendBytes(reply, bytes) == STATUS_OK, "cannot fill a reply");
    return lastAnswer;
}

// Passes on the argument of AIBinder_new, which is null here, so onDestroy has nothing to release.
void* onCreate(void* args) {
    return args;
}
void onDestroy(void*) {}

AIBinder* scriptedBinder() {
    // One binder for the whole run, never released.
    static AIBinder* const binder = [] {
        // The class bears the interface's descriptor but its transactions end in onTransact above,
        // not in an implementation of the interface.
        AIBinder_Class* foreign = AIBinder_Class_define(ITarvoAidlInterface::descriptor, onCreate,
                                                        onDestroy, onTransact);
        FUZZ_CHECK(foreign != nullptr, "cannot define the scripted binder's class");
        AIBinder* made = AIBinder_new(foreign, nullptr);
        FUZZ_CHECK(made != nullptr, "cannot make the scripted binder");
        FUZZ_CHECK(ITarvoAidlInterface::setDefaultImpl(
                           ndk::SharedRefBase::make<ITarvoAidlInterfaceDefault>()),
                   "cannot install the default implementation");
        return made;
    }();
    return binder;
}

// SpAIBinder takes over a reference without adding one, hence the increment first. Without it, the
// first proxy to go would release the reference the static pointer relies on, and the next input
// would use a dead binder.
ndk::SpAIBinder newReferenceToScriptedBinder() {
    AIBinder* binder = scriptedBinder();
    AIBinder_incStrong(binder);
    return ndk::SpAIBinder(binder);
}

// Reads little-endian words and drops one to three bytes left at the end: 01 00 00 00 ff ff ff
// gives the list {1}.
std::vector<int32_t> takeList(FuzzInput& script) {
    const std::vector<uint8_t> bytes = script.takeSizedBytes();
    std::vector<int32_t> list;
    // Written as a sum because size() - 4 would wrap round for fewer than four bytes.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The top byte is shifted as unsigned, since a value of 0x80 or more would not fit an int
        // after the shift. Four bytes of ff give -1.
        list.push_back(static_cast<int32_t>(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                                            (static_cast<uint32_t>(bytes[i + 3]) << 24)));
    }
    return list;
}

std::string takeText(FuzzInput& script) {
    const std::vector<uint8_t> bytes = script.takeSizedBytes();
    return std::string(bytes.begin(), bytes.end());
}

// Running the answer through fromStatus applies the same mapping to both sides. The exception code
// must match too, which tells a transport failure from an exception sent in a reply.
bool failedWith(const ndk::ScopedAStatus& status, binder_status_t answer) {
    // A code outside the runtime's list is carried as STATUS_UNKNOWN_ERROR.
    const ndk::ScopedAStatus expected = ndk::ScopedAStatus::fromStatus(answer);
    return !status.isOk() && status.getExceptionCode() == EX_TRANSACTION_FAILED &&
           status.getStatus() == expected.getStatus();
}

// The status a call must end with when the remote side answered `answer`
// (non-zero) and the default implementation did not take over.
void checkFailedWith(const ndk::ScopedAStatus& status, binder_status_t answer) {
    FUZZ_CHECK(failedWith(status, answer), "failed transaction's code is not the call's result");
}

// Calls on one proxy, with what it has learned so far.
class ProxyRun {
  public:
    // Each run starts with a new proxy, whose caches are empty just as knownVersion_ and
    // knownHash_ are.
    explicit ProxyRun(FuzzInput& script)
        : script_(script),
          proxy_(ndk::SharedRefBase::make<BpTarvoAidlInterface>(newReferenceToScriptedBinder())) {}

    void callOne() {
        switch (script_.takeByte() % 5) {
            case 0: {
                // The arguments are taken in statements of their own because C++ leaves the order
                // of evaluation within a call open, and the script has to be read the same way
                // each time.
                const int32_t code = script_.takeI32();
                const std::string text = takeText(script_);
                const std::vector<int32_t> params = takeList(script_);
                checkOneWay(proxy_->tarvoEvent(code, text, params));
                break;
            }
            case 1: {
                const int32_t code = script_.takeI32();
                const std::vector<int32_t> first = takeList(script_);
                const std::vector<int32_t> second = takeList(script_);
                checkOneWay(proxy_->tarvoSetConfig(code, first, second));
                break;
            }
            case 2:
                getConfig();
                break;
            case 3:
                getVersion();
                break;
            case 4:
                getHash();
                break;
        }
    }

  private:
    // Whether a one-way call's sender learns the receiver's answer is the
    // runtime's business: the call ends ok, or as the answer says.
    void checkOneWay(const ndk::ScopedAStatus& status) {
        // An ok status passes even if the binder answered with a failure; a failed one is accepted
        // only if the binder failed too.
        if (status.isOk() || lastAnswer == STATUS_OK) {
            FUZZ_CHECK(status.isOk(), "accepted one-way call did not end ok");
        } else if (lastAnswer == STATUS_UNKNOWN_TRANSACTION) {
            // ITarvoAidlInterfaceDefault answers the same code.
            FUZZ_CHECK(status.getStatus() == STATUS_UNKNOWN_TRANSACTION,
                       "default implementation's answer not passed on");
        } else {
            checkFailedWith(status, lastAnswer);
        }
    }

    void getConfig() {
        const std::vector<int32_t> request = takeList(script_);
        // Marker values make any write by a failed call show up, including a reset to
        // default-constructed records, which a comparison with fresh ones would miss.
        const StatusAidl statusBefore{-99};
        const ConfigsAidl configsBefore{{-99, 99}};
        StatusAidl status = statusBefore;
        ConfigsAidl configs = configsBefore;
        const int before = transactions;
        const ndk::ScopedAStatus result = proxy_->tarvoGetConfig(request, &status, &configs);
        FUZZ_CHECK(transactions == before + 1, "tarvoGetConfig did not send one transaction");
        // The reply is arbitrary bytes, so the proxy may accept it or fail halfway through reading
        // it; neither the result nor the records can be predicted.
        if (lastAnswer == STATUS_OK) return;
        if (lastAnswer == STATUS_UNKNOWN_TRANSACTION) {
            FUZZ_CHECK(result.getStatus() == STATUS_UNKNOWN_TRANSACTION,
                       "default implementation's answer not passed on");
        } else {
            checkFailedWith(result, lastAnswer);
        }
        FUZZ_CHECK(status == statusBefore && configs == configsBefore,
                   "failed transaction changed the out records");
    }

    void getVersion() {
        const int before = transactions;
        int32_t version = -7;
        const ndk::ScopedAStatus result = proxy_->getInterfaceVersion(&version);
        const bool asked = transactions != before;
        // Has to come before any look at lastAnswer, which a cached reply leaves untouched.
        if (knownVersion_) {
            FUZZ_CHECK(!asked && result.isOk() && version == *knownVersion_,
                       "known version not answered from the cache");
            return;
        }
        FUZZ_CHECK(asked, "unknown version not asked for");
        if (lastAnswer == STATUS_UNKNOWN_TRANSACTION) {
            // The default's 0 is passed on but not remembered: knownVersion_ stays empty, so the
            // next call must ask the binder again.
            FUZZ_CHECK(result.isOk() && version == 0,
                       "default implementation's version not passed on");
            return;
        }
        if (lastAnswer != STATUS_OK) {
            checkFailedWith(result, lastAnswer);
            FUZZ_CHECK(version == -7, "failed transaction changed the version");
            return;
        }
        // The value -1 is the cache's own mark for not known, so a remote side that answers it is
        // asked again next time. Any other version read, 0 included, must come from the cache from
        // then on. A reply that could not be read teaches nothing.
        if (result.isOk() && version != -1) knownVersion_ = version;
    }

    // Follows getVersion step by step, with "unset" as the marker and the text "-1" as the cache's
    // mark for not known. An empty hash that the remote side sent counts as known, whereas the
    // empty one from the default implementation does not.
    void getHash() {
        const int before = transactions;
        std::string hash = "unset";
        const ndk::ScopedAStatus result = proxy_->getInterfaceHash(&hash);
        const bool asked = transactions != before;
        if (knownHash_) {
            FUZZ_CHECK(!asked && result.isOk() && hash == *knownHash_,
                       "known hash not answered from the cache");
            return;
        }
        FUZZ_CHECK(asked, "unknown hash not asked for");
        if (lastAnswer == STATUS_UNKNOWN_TRANSACTION) {
            FUZZ_CHECK(result.isOk() && hash.empty(),
                       "default implementation's hash not passed on");
            return;
        }
        if (lastAnswer != STATUS_OK) {
            checkFailedWith(result, lastAnswer);
            FUZZ_CHECK(hash == "unset", "failed transaction changed the hash");
            return;
        }
        if (result.isOk() && hash != "-1") knownHash_ = hash;
    }

    FuzzInput& script_;
    const std::shared_ptr<BpTarvoAidlInterface> proxy_;
    // Mirrors what the proxy should have cached; while it is empty, the next call has to send a
    // transaction.
    std::optional<int32_t> knownVersion_;
    std::optional<std::string> knownHash_;
};

}  // namespace

void runProxyScript(FuzzInput& script) {
    // Must be set before the first call, as the binder dereferences it without a check.
    currentScript = &script;
    {
        // The block destroys the proxy while currentScript still points to the script.
        ProxyRun run(script);
        // A bound on calls keeps one input's run short whatever its length.
        for (int calls = 0; calls < 32 && !script.empty(); ++calls)
            run.callOne();
    }
    currentScript = nullptr;
}

}  // namespace orbatune::fuzz
