// Writes the seed inputs of fuzz/corpus/<fuzzer>/ with the project's own
// writers: parcels written by the runtime's write operations, record bodies by
// the records' writeToParcel, requests by the proxy, replies by the service's
// dispatch, and frames by the transport's encoder. Seeds so made are valid
// inputs that reach deep into each target; the fuzzer mutates from there.
//
//   fuzz_corpus_writer <corpus directory>    (e.g. fuzz/corpus)
//
// Only files named seed-* are written; the inputs of faults found so far
// (crash-*, leak-*, timeout-*, ...) are left alone.

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/BpTarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ConfigsAidl.h>
#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>
#include <aidl/vendor/zorvik/hardware/orbatune/StatusAidl.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/FuzzCheck.h"
#include "harness/FuzzService.h"
#include "harness/ParcelBytes.h"
#include "harness/ParcelReads.h"
#include "harness/SocketPeer.h"
#include "transport/socket/FrameEncoder.h"
#include "transport/socket/FrameReader.h"

namespace {

using aidl::vendor::zorvik::hardware::orbatune::BnTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::BpTarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::ConfigsAidl;
using aidl::vendor::zorvik::hardware::orbatune::ITarvoAidlInterface;
using aidl::vendor::zorvik::hardware::orbatune::StatusAidl;
using orbatune::fuzz::bytesOfParcel;
using Bytes = std::vector<uint8_t>;

namespace fs = std::filesystem;

// Builds each seed in memory as a byte vector and writes it to the directory of the fuzz target
// that reads it. The small append helpers fix the byte layouts, and one function for each group of
// seeds combines them with bytes taken from real parcels, proxy calls, service replies and encoded
// frames. A capturing binder behind the proxy stores each request in a global, from which it is
// copied before the next call. Those copies end up in proxyRequests, which the socket seeds pick
// from by index, so main has to write the dispatch and proxy seeds before the socket seeds.
fs::path corpusRoot;
int written = 0;

// Creates the target's directory when it is absent and truncates a seed of the same name, so a
// second run replaces files instead of adding to them. A seed renamed or dropped in the code
// leaves its old file behind. Binary mode keeps bytes that look like line ends unchanged.
void writeSeed(const std::string& fuzzer, const std::string& name, const Bytes& bytes) {
    const fs::path dir = corpusRoot / fuzzer;
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good(), "cannot write a seed");
    ++written;
}

// `bytes` must not be the vector `to` points at: std::vector does not allow inserting a range of
// itself.
void append(Bytes* to, const Bytes& bytes) {
    to->insert(to->end(), bytes.begin(), bytes.end());
}

// Lowest byte first, whatever the byte order of the machine: 0x12345678 becomes 78 56 34 12.
void appendU32(Bytes* to, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        to->push_back(static_cast<uint8_t>(value >> shift));
}

// A length byte, then the bytes: how FuzzInput::takeSizedBytes cuts them.
void appendSized(Bytes* to, const Bytes& bytes) {
    // The length has to fit in one byte; a larger one would be cut by the cast below and the
    // reader would split the input in the wrong place.
    FUZZ_CHECK(bytes.size() <= 255, "sized piece too long for a seed");
    to->push_back(static_cast<uint8_t>(bytes.size()));
    append(to, bytes);
}

// Only the elements, without a count, so the caller adds the length in the form its target reads.
// {10, 20} gives 8 bytes, and -7 becomes f9 ff ff ff.
Bytes wordsOf(const std::vector<int32_t>& list) {
    Bytes bytes;
    for (int32_t value : list)
        appendU32(&bytes, static_cast<uint32_t>(value));
    return bytes;
}

// A parcel written by `write`, as bytes.
template <typename Write>
Bytes parcelBytes(Write&& write) {
    // Owns the parcel and deletes it on return, so what leaves this function is a vector of its
    // own, not a view into the parcel.
    ndk::ScopedAParcel parcel(AParcel_create());
    FUZZ_CHECK(parcel.get() != nullptr, "AParcel_create failed");
    write(parcel.get());
    return bytesOfParcel(parcel.get());
}

// ---- parcel: operation bytes, then data written by the matching writes ----

void parcelSeed(const std::string& name, const Bytes& ops, const Bytes& data) {
    // Only the operations carry a length; the data is whatever remains. Nine operations give the
    // byte 9, then those nine bytes, then the parcel's bytes.
    Bytes input;
    appendSized(&input, ops);
    append(&input, data);
    writeSeed("parcel", name, input);
}

// AParcel_writeBoolArray fetches its elements through a callback like this one; `data` is the
// pointer that was passed to the write.
bool boolAt(const void* data, size_t index) {
    return static_cast<const bool*>(data)[index];
}

// In each seed the reads are listed in the order of the writes, so that every read meets data of
// its own type. When a write is added, moved or removed, change the operation list with it.
void writeParcelSeeds() {
    using namespace orbatune::fuzz;
    parcelSeed("scalars",
               {kReadInt32, kReadUint32, kReadInt64, kReadUint64, kReadFloat, kReadDouble,
                kReadBool, kReadChar, kReadByte},
               parcelBytes([](AParcel* p) {
                   AParcel_writeInt32(p, -5);
                   // The top bit is set here and in the 64-bit unsigned value below, so the
                   // numbers lie outside the range of the signed types of the same width.
                   AParcel_writeUint32(p, 0xfffffff0u);
                   AParcel_writeInt64(p, -1234567890123);
                   AParcel_writeUint64(p, 0x8000000000000001ull);
                   AParcel_writeFloat(p, 1.5f);
                   AParcel_writeDouble(p, -2.25);
                   AParcel_writeBool(p, true);
                   AParcel_writeChar(p, u'\u00e9');
                   AParcel_writeByte(p, -7);
               }));
    parcelSeed("strings", {kReadString, kReadString, kReadString, kReadString | kRefuseAllocation},
               parcelBytes([](AParcel* p) {
                   AParcel_writeString(p, "hello", 5);
                   AParcel_writeString(p, "", 0);
                   // A null pointer with length -1 writes a null string, which is distinct on the
                   // wire from the empty string of length 0 before it.
                   AParcel_writeString(p, nullptr, -1);
                   AParcel_writeString(p, "abc", 3);
               }));
    // The writes below state the element counts as literals, so a change to one of these arrays
    // needs the same change there. They are of different lengths, from one to five elements.
    const int32_t ints[] = {1, -2, 3};
    const uint32_t uints[] = {4, 5};
    const int64_t longs[] = {-6, 7};
    const uint64_t ulongs[] = {8};
    const float floats[] = {0.5f, -0.25f};
    const double doubles[] = {3.0};
    const bool bools[] = {true, false, true};
    const char16_t chars[] = {u'a', u'\u20ac'};
    const int8_t bytes[] = {1, -1, 2, -2, 3};
    parcelSeed("arrays",
               {kReadInt32Array, kReadUint32Array, kReadInt64Array, kReadUint64Array,
                kReadFloatArray, kReadDoubleArray, kReadBoolArray, kReadCharArray, kReadByteArray},
               parcelBytes([&](AParcel* p) {
                   AParcel_writeInt32Array(p, ints, 3);
                   AParcel_writeUint32Array(p, uints, 2);
                   AParcel_writeInt64Array(p, longs, 2);
                   AParcel_writeUint64Array(p, ulongs, 1);
                   AParcel_writeFloatArray(p, floats, 2);
                   AParcel_writeDoubleArray(p, doubles, 1);
                   AParcel_writeBoolArray(p, bools, 3, boolAt);
                   AParcel_writeCharArray(p, chars, 2);
                   AParcel_writeByteArray(p, bytes, 5);
               }));
    parcelSeed("empty-and-null-arrays",
               {kReadInt32Array, kReadInt32Array, kReadByteArray, kReadByteArray,
                kReadInt64Array | kRefuseAllocation},
               parcelBytes([](AParcel* p) {
                   // Length 0 writes an empty array and -1 a null one. Both forms appear for int32
                   // and for byte arrays, because elements of those two types take different sizes
                   // in the data.
                   AParcel_writeInt32Array(p, nullptr, 0);
                   AParcel_writeInt32Array(p, nullptr, -1);
                   AParcel_writeByteArray(p, nullptr, 0);
                   AParcel_writeByteArray(p, nullptr, -1);
                   AParcel_writeInt64Array(p, nullptr, -1);
               }));
    parcelSeed(
            "status-headers",
            {kReadStatusHeader, kReadStatusHeader, kReadStatusHeader, kReadStatusHeader},
            parcelBytes([](AParcel* p) {
                // Four shapes of header: ok, an exception with a message, a service-specific error
                // with its number and a message, and an exception without a message. The scoped
                // objects keep ownership; get() only lends the status to the write.
                const ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
                const ndk::ScopedAStatus exception =
                        ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "busy");
                const ndk::ScopedAStatus specific =
                        ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(42, "tuned");
                const ndk::ScopedAStatus bare = ndk::ScopedAStatus::fromExceptionCode(EX_SECURITY);
                AParcel_writeStatusHeader(p, ok.get());
                AParcel_writeStatusHeader(p, exception.get());
                AParcel_writeStatusHeader(p, specific.get());
                AParcel_writeStatusHeader(p, bare.get());
            }));
    // Each kSetPosition is followed in the list by a plain number, 2, 0 or 200, so not every byte
    // here is an operation. The binder is read a second time after the position 0.
    parcelSeed("binder-and-positions",
               {kReadStrongBinder, kSetPosition, 2, kReadInt32, kSetPosition, 0, kReadStrongBinder,
                kSetPosition, 200, kReadInt32},
               parcelBytes([](AParcel* p) {
                   AParcel_writeStrongBinder(p, nullptr);
                   AParcel_writeInt32(p, 9);
               }));
}

// ---- records: a choice byte, then bodies written by the records ----

void writeRecordSeeds() {
    // The body begins with its own size, written by writeToParcel, as the hand-written bodies
    // further down imitate.
    const auto statusBody = [](int32_t code) {
        return parcelBytes([&](AParcel* p) { StatusAidl{code}.writeToParcel(p); });
    };
    const auto configsBody = [](std::vector<int32_t> values) {
        return parcelBytes([&](AParcel* p) { ConfigsAidl{values}.writeToParcel(p); });
    };
    // In the seeds below, choices 0 and 2 go with status bodies and 1 and 3 with configs bodies. A
    // new seed has to pair its choice with the matching record in the same way.
    const auto seed = [](const std::string& name, uint8_t choice, const Bytes& body) {
        Bytes input{choice};
        append(&input, body);
        writeSeed("records", name, input);
    };
    seed("status", 0, statusBody(-3));
    seed("status-zero-filled", 2, statusBody(0));
    seed("configs", 1, configsBody({1, 2, 3}));
    seed("configs-empty-filled", 3, configsBody({}));
    // Two complete bodies follow a single choice byte, with codes 5 and 6 so that they can be told
    // apart.
    Bytes two = statusBody(5);
    append(&two, statusBody(6));
    seed("status-twice", 0, two);
    // Bodies of other versions: one that knew no field (size 4), and a newer
    // one with a field this version does not know.
    seed("status-no-field", 2, parcelBytes([](AParcel* p) { AParcel_writeInt32(p, 4); }));
    seed("configs-newer", 1, parcelBytes([](AParcel* p) {
             const int32_t values[] = {7, 8};
             // The size counts itself: 4 bytes for the size, 4 for the array's count, 8 for the
             // two elements and 4 for the extra field make 20. Change it whenever the writes below
             // change.
             AParcel_writeInt32(p, 20);
             AParcel_writeInt32Array(p, values, 2);
             AParcel_writeInt32(p, 99);
         }));
}

// ---- dispatch and proxy: requests written by the proxy, replies by the stub ----

// Keeps the request of every transaction it gets (the bytes after the
// interface's header), and answers nothing.
struct Captured {
    transaction_code_t code = 0;
    Bytes request;
};
// Holds only the latest request. It is read right after one-way calls too, so this relies on the
// callback having run by the time the proxy's call returns.
Captured captured;
// Every request the proxy wrote, in the order of its calls: event,
// set-config, get-config, get-config refused, version, hash.
std::vector<Captured> proxyRequests;

binder_status_t captureTransaction(AIBinder*, transaction_code_t code, const AParcel* in,
                                   AParcel*) {
    captured.code = code;
    const Bytes all = bytesOfParcel(in);
    // On entry the read position stands just after the interface's header, since the runtime has
    // already checked it. If the header took 80 bytes of a 92-byte parcel, the last 12 would be
    // kept. It has to go because replyOfService gets a new header from
    // AIBinder_prepareTransaction.
    const auto start = static_cast<size_t>(AParcel_getDataPosition(in));
    captured.request.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    return STATUS_OK;
}
// The value returned becomes the object's user data. It is null here, as AIBinder_new below is
// given no arguments, so the matching destroy callback has nothing to free.
void* keepArgs(void* args) {
    return args;
}
void dropNothing(void*) {}

// Stands behind the real stub to produce reply bytes. A get-config call echoes its keys, so {4, 1,
// 3} gives status code 3 and the values 4, 1, 3. Only two-way calls have their replies stored, so
// the ok of the one-way operations does not reach a seed.
class SeedService : public BnTarvoAidlInterface {
  public:
    ndk::ScopedAStatus tarvoEvent(int32_t, const std::string&,
                                  const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus tarvoGetConfig(const std::vector<int32_t>& request, StatusAidl* status,
                                      ConfigsAidl* configs) override {
        // A negative first key selects the error path and is also the error number: {-7} gives
        // service-specific error -7. The empty check must come first, because request[0] does not
        // exist in an empty list.
        if (!request.empty() && request[0] < 0) {
            return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(request[0], "refused");
        }
        status->code = static_cast<int32_t>(request.size());
        configs->values = request;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus tarvoSetConfig(int32_t, const std::vector<int32_t>&,
                                      const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

// The reply the service's dispatch writes for a request, as bytes.
Bytes replyOfService(const ndk::SpAIBinder& service, transaction_code_t code,
                     const Bytes& request) {
    AParcel* in = nullptr;
    // Writes the interface's header into the new parcel, so `request` must hold only the arguments
    // that follow it.
    FUZZ_CHECK(AIBinder_prepareTransaction(service.get(), &in) == STATUS_OK, "cannot prepare");
    FUZZ_CHECK(orbatune::fuzz::appendBytes(in, request) == STATUS_OK, "cannot fill a request");
    AParcel* out = nullptr;
    // Takes over `in` whatever the result, so only `out` is left to free. A service-specific error
    // travels inside the reply, so the refused get-config still returns STATUS_OK here.
    FUZZ_CHECK(AIBinder_transact(service.get(), code, &in, &out, FLAG_PRIVATE_VENDOR) == STATUS_OK,
               "service refused a seed request");
    const ndk::ScopedAParcel reply(out);
    return bytesOfParcel(reply.get());
}

// Nine bytes precede the request: one for the mode, four for the code and four for the flags. With
// `headed` false the first byte is 1 and `request` has to bring everything itself, including
// anything that stands in the header's place.
void dispatchSeed(const std::string& name, uint32_t code, uint32_t flags, const Bytes& request,
                  bool headed = true) {
    Bytes input{static_cast<uint8_t>(headed ? 0 : 1)};
    appendU32(&input, code);
    appendU32(&input, flags);
    append(&input, request);
    writeSeed("dispatch", name, input);
}

// A request whose arguments fuzzTarvoService builds from values: the shape
// byte asks for well-formed arguments and a code from its table (the
// interface's operations come first, in order, then the meta operations and
// an unknown code).
void argumentsSeed(const std::string& name, uint8_t codeIndex, uint32_t flags,
                   const Bytes& values) {
    Bytes input{0x06, codeIndex};
    appendU32(&input, flags);
    append(&input, values);
    writeSeed("dispatch", name, input);
}

// A list as fuzzTarvoService reads it: a count byte, then the elements.
Bytes listValue(const std::vector<int32_t>& list) {
    // Stricter than a sized piece, which may have 255 bytes: a count byte of 255 stands for a null
    // list, as the null-list seed below uses it.
    FUZZ_CHECK(list.size() < 255, "list too long for a seed");
    Bytes bytes{static_cast<uint8_t>(list.size())};
    append(&bytes, wordsOf(list));
    return bytes;
}

// The code index follows the interface's order: event 0, get-config 1, set-config 2. The operation
// byte of the proxy scripts is different, with set-config 1 and get-config 2, so the numbers
// cannot be copied from one to the other.
void writeArgumentsSeeds() {
    Bytes event;
    appendU32(&event, 7);
    appendSized(&event, Bytes{'b', 'o', 'o', 's', 't'});
    // The count here is in elements, so {1, 2} starts with the byte 2. In the proxy scripts the
    // same list is a sized piece that counts bytes and starts with 8.
    append(&event, listValue({1, 2}));
    argumentsSeed("args-event", 0, FLAG_PRIVATE_VENDOR | FLAG_ONEWAY, event);
    argumentsSeed("args-get-config", 1, FLAG_PRIVATE_VENDOR, listValue({4, 1, 3}));
    argumentsSeed("args-get-config-refused", 1, FLAG_PRIVATE_VENDOR, listValue({-7}));
    argumentsSeed("args-get-config-null-list", 1, FLAG_PRIVATE_VENDOR, Bytes{255});
    Bytes setConfig;
    appendU32(&setConfig, 2);
    append(&setConfig, listValue({10, 20}));
    append(&setConfig, listValue({100, 200}));
    argumentsSeed("args-set-config", 2, FLAG_PRIVATE_VENDOR | FLAG_ONEWAY, setConfig);
    argumentsSeed("args-version", 3, FLAG_PRIVATE_VENDOR, {});
    argumentsSeed("args-hash", 4, FLAG_PRIVATE_VENDOR, {});
    argumentsSeed("args-unknown-code", 5, FLAG_PRIVATE_VENDOR, {});
}

void writeDispatchAndProxySeeds() {
    // Defined with the interface's own descriptor, so the headers on the proxy's requests are
    // those of the real interface, while each transaction ends in captureTransaction.
    AIBinder_Class* capturing = AIBinder_Class_define(ITarvoAidlInterface::descriptor, keepArgs,
                                                      dropNothing, captureTransaction);
    FUZZ_CHECK(capturing != nullptr, "cannot define the capturing class");
    // Built directly around the capturing binder, so that calls run the proxy's own writing code.
    // The SpAIBinder takes over the reference that AIBinder_new returns.
    const auto proxy = ndk::SharedRefBase::make<BpTarvoAidlInterface>(
            ndk::SpAIBinder(AIBinder_new(capturing, nullptr)));
    const auto service = ndk::SharedRefBase::make<SeedService>();
    const ndk::SpAIBinder serviceBinder = service->asBinder();

    // Chosen so that the fuzz service (FuzzService.cpp) answers the first
    // with an ok status and the second with a service-specific error.
    const std::vector<int32_t> request = {4, 1, 3};
    const std::vector<int32_t> refused = {-7};
    StatusAidl status;
    ConfigsAidl configs;
    int32_t version = 0;
    std::string hash;

    // Each call's request, as the proxy writes it, then the service's reply.
    struct Call {
        std::string name;
        Bytes script;  // the proxy fuzzer's operation byte and arguments
        uint32_t flags;
        bool twoWay;
    };
    std::vector<Call> calls;

    (void)proxy->tarvoEvent(7, "boost", {1, 2});
    // Operation byte 0, then the arguments in the order the proxy call takes them: 07 00 00 00,
    // the byte 5 with "boost", and the byte 8 with the two words. The literals repeat those of the
    // call above, so keep both in step.
    Bytes event{0};
    appendU32(&event, 7);
    appendSized(&event, Bytes{'b', 'o', 'o', 's', 't'});
    appendSized(&event, wordsOf({1, 2}));
    calls.push_back({"event", event, FLAG_PRIVATE_VENDOR | FLAG_ONEWAY, false});
    // Copied now, because the next proxy call overwrites the global.
    const Captured eventRequest = captured;

    (void)proxy->tarvoSetConfig(2, {10, 20}, {});
    Bytes setConfig{1};
    appendU32(&setConfig, 2);
    appendSized(&setConfig, wordsOf({10, 20}));
    // The empty values list still takes one byte, a length of 0; without it the bytes that follow
    // would be read as the list.
    appendSized(&setConfig, {});
    calls.push_back({"set-config", setConfig, FLAG_PRIVATE_VENDOR | FLAG_ONEWAY, false});
    const Captured setConfigRequest = captured;

    (void)proxy->tarvoGetConfig(request, &status, &configs);
    Bytes getConfig{2};
    appendSized(&getConfig, wordsOf(request));
    calls.push_back({"get-config", getConfig, FLAG_PRIVATE_VENDOR, true});
    const Captured getConfigRequest = captured;

    (void)proxy->tarvoGetConfig(refused, &status, &configs);
    Bytes getConfigRefused{2};
    appendSized(&getConfigRefused, wordsOf(refused));
    calls.push_back({"get-config-refused", getConfigRefused, FLAG_PRIVATE_VENDOR, true});
    const Captured getConfigRefusedRequest = captured;

    (void)proxy->getInterfaceVersion(&version);
    calls.push_back({"version", Bytes{3}, FLAG_PRIVATE_VENDOR, true});
    const Captured versionRequest = captured;

    (void)proxy->getInterfaceHash(&hash);
    calls.push_back({"hash", Bytes{4}, FLAG_PRIVATE_VENDOR, true});
    const Captured hashRequest = captured;

    // Must be in the order in which `calls` was filled: the loop below pairs the two by index.
    const Captured requests[] = {eventRequest,     setConfigRequest,
                                 getConfigRequest, getConfigRefusedRequest,
                                 versionRequest,   hashRequest};
    for (const Captured& sent : requests)
        proxyRequests.push_back(sent);
    Bytes everything;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        const Captured& sent = requests[i];
        // One captured request serves twice: as a dispatch seed here, and as the input for the
        // reply in the proxy script below.
        dispatchSeed(call.name, sent.code, call.flags, sent.request);
        // The proxy fuzzer's script: the call, then the answer byte (0: ok)
        // and the reply the real service gave.
        Bytes script = call.script;
        script.push_back(0);
        // The reply must fit in 255 bytes to pass the sized-piece check. A one-way call has no
        // reply to store, so its script ends with a length of 0.
        appendSized(&script,
                    call.twoWay ? replyOfService(serviceBinder, sent.code, sent.request) : Bytes{});
        writeSeed("proxy", call.name, script);
        // Joins the scripts in call order, so that a single input takes one proxy through all the
        // operations.
        append(&everything, script);
    }
    writeSeed("proxy", "every-call", everything);

    // The remote side lacks the operation (-74): the default implementation
    // answers.
    Bytes unknown = calls[2].script;
    unknown.push_back(0xc0);
    appendSized(&unknown, {});
    writeSeed("proxy", "get-config-unknown", unknown);

    // Requests a foreign client may send: an unknown code, a two-way call of a
    // one-way operation, and a null list.
    dispatchSeed("unknown-code", 4, FLAG_PRIVATE_VENDOR, {});
    // Same code and arguments as the event seed; only FLAG_ONEWAY is left out.
    dispatchSeed("event-two-way", eventRequest.code, FLAG_PRIVATE_VENDOR, eventRequest.request);
    dispatchSeed("get-config-null-list", getConfigRequest.code, FLAG_PRIVATE_VENDOR,
                 parcelBytes([](AParcel* p) { AParcel_writeInt32Array(p, nullptr, -1); }));

    // Without the interface's header: the runtime's own codes (their values
    // are the runtime's, as its dispatch answers them), and a call whose
    // header names another interface.
    const auto runtimeCode = [](const char(&name)[5]) {
        // Packs four characters with the first in the highest byte: "_PNG" becomes 0x5f504e47,
        // which appendU32 then stores as 47 4e 50 5f. The array reference of length 5 makes the
        // compiler reject a name that is not four characters and a terminator.
        return static_cast<uint32_t>(name[0]) << 24 | static_cast<uint32_t>(name[1]) << 16 |
               static_cast<uint32_t>(name[2]) << 8 | static_cast<uint32_t>(name[3]);
    };
    dispatchSeed("ping", runtimeCode("_PNG"), 0, {}, false);
    dispatchSeed("interface", runtimeCode("_NTF"), 0, {}, false);
    dispatchSeed("dump", runtimeCode("_DMP"), 0, parcelBytes([](AParcel* p) {
                     // The argument count comes first and must equal the number of strings after
                     // it, the empty one included.
                     AParcel_writeInt32(p, 2);
                     AParcel_writeString(p, "--verbose", 9);
                     AParcel_writeString(p, "", 0);
                 }),
                 false);
    dispatchSeed("other-interface", getConfigRequest.code, FLAG_PRIVATE_VENDOR,
                 parcelBytes([](AParcel* p) {
                     // The length is that of the name without its terminator, 38 here, and has to
                     // change with the name.
                     AParcel_writeString(p, "vendor.zorvik.hardware.orbatune.IOther", 38);
                     AParcel_writeInt32Array(p, nullptr, 0);
                 }),
                 false);
}

// ---- frame: a piece-size byte, then a stream from the transport's encoder ----

void writeFrameSeeds() {
    using namespace binder_host::socket;
    Bytes hello(kHelloSize);
    uint8_t helloBytes[kHelloSize];
    encodeHello(helloBytes, Hello{1, 1, 1});
    hello.assign(helloBytes, helloBytes + kHelloSize);

    const Bytes data = parcelBytes([](AParcel* p) {
        AParcel_writeInt32(p, 1);
        // This zero word lies at offset 4, where the object entry below points. Moving or removing
        // a write before it means changing that offset too.
        AParcel_writeInt32(p, 0);
        AParcel_writeString(p, "x", 1);
    });
    const std::vector<ObjectEntry> objects = {{4, ObjectOrigin::kSender, WireStability::kVintf, 3}};
    // The fields are the target handle 1, call id 5, a third field of 0, code 2 and the flags. The
    // object list describes the binder at offset 4 of the data.
    const Bytes transaction = OutgoingPayloadFrame::transaction(
                                      FrameKind::kTransaction, {1, 5, 0, 2, kFlagPrivateVendor},
                                      data.data(), static_cast<uint32_t>(data.size()), objects)
                                      .toBytes();
    // A one-way call expects no reply, so it carries kNoCall in place of a call id. Only the first
    // 3 bytes of the data are sent, which gives a payload length that is not a multiple of four.
    const Bytes oneWay =
            OutgoingPayloadFrame::transaction(
                    FrameKind::kOneWay, {1, kNoCall, kNoCall, 1, kFlagPrivateVendor | kFlagOneWay},
                    data.data(), 3, {})
                    .toBytes();
    const Bytes reply =
            OutgoingPayloadFrame::reply({5, 0}, data.data(), static_cast<uint32_t>(data.size()), {})
                    .toBytes();
    uint8_t releaseBytes[kReleaseFrameSize];
    encodeRelease(releaseBytes, {3, 1});
    const Bytes release(releaseBytes, releaseBytes + kReleaseFrameSize);
    const Bytes error = encodeError(static_cast<int32_t>(ErrorReason::kProtocol), "no such handle");

    const auto seed = [&](const std::string& name, uint8_t pieceSeed,
                          const std::vector<Bytes>& frames) {
        // Each seed passes a different first byte, 0 to 6, so the set also varies how the stream
        // is cut. The handshake comes before every frame, as a connection opens with it.
        Bytes input{pieceSeed};
        append(&input, hello);
        for (const Bytes& frame : frames)
            append(&input, frame);
        writeSeed("frame", name, input);
    };
    seed("hello", 0, {});
    seed("transaction", 1, {transaction});
    seed("one-way", 2, {oneWay});
    seed("reply", 3, {reply});
    seed("release", 4, {release});
    seed("error", 5, {error});
    seed("all-kinds", 6, {transaction, oneWay, reply, release, error});
}

// ---- socket: what a client process sends on a connection to a service ----

void writeSocketSeeds() {
    using namespace binder_host::socket;
    // The service's handshake names the handle of its root object, which
    // every transaction of a client goes to.
    const Bytes serviceHello = orbatune::fuzz::firstBytesOfService(kHelloSize);
    FrameReader reader(4);
    size_t room = 0;
    // The reader lends its own buffer and reports the room in it. The bytes have to be copied in
    // and then committed before next() can decode them.
    uint8_t* space = reader.writableSpace(&room);
    FUZZ_CHECK(room >= serviceHello.size(), "no room for a handshake");
    std::copy(serviceHello.begin(), serviceHello.end(), space);
    reader.commit(serviceHello.size());
    Hello theirs;
    DecodedFrame unused;
    FUZZ_CHECK(reader.next(&theirs, &unused) == FrameReader::Result::kHello,
               "the service did not begin with its handshake");
    // Taken from the handshake rather than assumed, since every call below is addressed to it.
    const uint32_t root = theirs.rootHandle;

    uint8_t helloBytes[kHelloSize];
    encodeHello(helloBytes, Hello{});
    const Bytes hello(helloBytes, helloBytes + kHelloSize);

    // A request's data on the wire is the whole parcel: the interface's
    // header, as a prepare-transaction makes it, then the arguments.
    const ndk::SpAIBinder service = orbatune::fuzz::fuzzServiceBinder();
    AParcel* prepared = nullptr;
    FUZZ_CHECK(AIBinder_prepareTransaction(service.get(), &prepared) == STATUS_OK,
               "cannot prepare");
    // The prepared parcel is never sent, so it has to be freed here; only the header it holds is
    // wanted.
    const ndk::ScopedAParcel header(prepared);
    const Bytes token = bytesOfParcel(header.get());

    // Counts on across all the seeds, in the order their calls are built: the binders call gets 1,
    // get-config 2, version and hash 3 and 4, the long sequence 5 to 8, and the last version call
    // 9. A two-way call added in between shifts the later ids and so changes those files.
    uint32_t callId = 1;
    const auto call = [&](const Captured& request, bool oneWay,
                          const std::vector<ObjectEntry>& objects = {}, const Bytes& extra = {}) {
        Bytes data = token;
        append(&data, request.request);
        append(&data, extra);
        // A one-way call gets kNoCall and does not use up an id. Its flag has to agree with the
        // frame kind chosen below, which is why both derive from `oneWay`.
        const TransactionHeader fields{root, oneWay ? kNoCall : callId++, kNoCall, request.code,
                                       kFlagPrivateVendor | (oneWay ? kFlagOneWay : 0)};
        return OutgoingPayloadFrame::transaction(
                       oneWay ? FrameKind::kOneWay : FrameKind::kTransaction, fields, data.data(),
                       static_cast<uint32_t>(data.size()), objects)
                .toBytes();
    };
    // Binders in a request: one the client exports, and the service's own
    // root coming back home, each in a word after the arguments.
    const Captured& version = proxyRequests[4];
    // Offset of the first extra word, right after the header and the arguments. Were those 80
    // bytes together, the two entries would point at 80 and 84, inside the 8 zero bytes appended
    // as room for them.
    const auto at = static_cast<uint32_t>(token.size() + version.request.size());
    const Bytes binderWords(8, 0);
    const Bytes withBinders = call(version, false,
                                   {{at, ObjectOrigin::kSender, WireStability::kVintf, 7},
                                    {at + 4, ObjectOrigin::kReceiver, WireStability::kLocal, root}},
                                   binderWords);
    // A reply without any data: null pointer, size 0 and no objects. Its call id is a literal and
    // does not come from the counter above.
    const Bytes strayReply = OutgoingPayloadFrame::reply({9, 0}, nullptr, 0, {}).toBytes();
    const auto seed = [&](const std::string& name, const std::vector<Bytes>& frames) {
        Bytes input = hello;
        for (const Bytes& frame : frames)
            append(&input, frame);
        writeSeed("socket", name, input);
    };
    uint8_t releaseBytes[kReleaseFrameSize];
    encodeRelease(releaseBytes, {root, 1});
    const Bytes release(releaseBytes, releaseBytes + kReleaseFrameSize);

    seed("hello", {});
    // The second argument has to match the operation: event and set-config are one-way, while
    // get-config, version and hash wait for a reply.
    seed("event", {call(proxyRequests[0], true)});
    seed("set-config", {call(proxyRequests[1], true)});
    seed("get-config", {call(proxyRequests[2], false)});
    seed("version-and-hash", {call(proxyRequests[4], false), call(proxyRequests[5], false)});
    // The release of the root comes last, so the calls before it are sent while the client still
    // holds the handle they go to.
    seed("every-call-then-release",
         {call(proxyRequests[0], true), call(proxyRequests[1], true), call(proxyRequests[2], false),
          call(proxyRequests[3], false), call(proxyRequests[4], false),
          call(proxyRequests[5], false), release});
    seed("error", {encodeError(static_cast<int32_t>(ErrorReason::kOverloaded), "going away")});
    seed("binders", {withBinders, release});
    seed("stray-reply", {call(proxyRequests[4], false), strayReply});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    corpusRoot = argv[1];
    writeParcelSeeds();
    writeRecordSeeds();
    writeDispatchAndProxySeeds();
    writeArgumentsSeeds();
    writeFrameSeeds();
    writeSocketSeeds();
    std::printf("wrote %d seeds under %s\n", written, corpusRoot.c_str());
    return 0;
}
