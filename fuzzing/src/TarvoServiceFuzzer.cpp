#include <aidl/vendor/zorvik/hardware/orbatune/fuzzing/TarvoServiceFuzzer.h>

#include <aidl/vendor/zorvik/hardware/orbatune/ITarvoAidlInterface.h>

#include <android/binder_auto_utils.h>

#include <cstdio>
#include <cstdlib>

namespace aidl::vendor::zorvik::hardware::orbatune {
namespace {

// The codes worth reaching often: the interface's own, the edges of the call
// range, the runtime's own (ping, interface, dump) and one more above the
// call range that nobody answers; a mutator would hardly guess their values.
constexpr uint32_t runtimeCode(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}
constexpr transaction_code_t kCodeTable[] = {
        ITarvoAidlInterface::TRANSACTION_tarvoEvent,
        ITarvoAidlInterface::TRANSACTION_tarvoGetConfig,
        ITarvoAidlInterface::TRANSACTION_tarvoSetConfig,
        ITarvoAidlInterface::TRANSACTION_getInterfaceVersion,
        ITarvoAidlInterface::TRANSACTION_getInterfaceHash,
        ITarvoAidlInterface::TRANSACTION_tarvoSetConfig + 1,
        FIRST_CALL_TRANSACTION - 1,
        LAST_CALL_TRANSACTION,
        LAST_CALL_TRANSACTION + 1,
        runtimeCode('_', 'P', 'N', 'G'),
        runtimeCode('_', 'N', 'T', 'F'),
        runtimeCode('_', 'D', 'M', 'P'),
        runtimeCode('_', 'C', 'M', 'D'),
};
constexpr size_t kCodeTableSize = sizeof(kCodeTable) / sizeof(kCodeTable[0]);

// A null string or list is marked by this length byte.
constexpr uint8_t kNullLength = 255;

// Reads the input front to back; past its end every value is zero, so every
// input, however short, is a transaction.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size)
        : data_(data), size_(data == nullptr ? 0 : size) {}

    uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

    uint32_t u32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<uint32_t>(byte()) << shift;
        return value;
    }

    // Up to `wanted` bytes; fewer at the end of the input.
    const uint8_t* take(size_t wanted, size_t* length) {
        const size_t left = size_ - offset_;
        *length = wanted < left ? wanted : left;
        // An empty input may come as a null pointer, which takes no offset.
        const uint8_t* at = data_ == nullptr ? nullptr : data_ + offset_;
        offset_ += *length;
        return at;
    }

    const uint8_t* rest(size_t* length) { return take(size_ - offset_, length); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fuzzTarvoService: %s\n", what);
    std::abort();
}

// A parcel's data grows by whole little-endian words; the last is padded
// with zeros, so these are all the contents a request can have.
binder_status_t appendRawBytes(AParcel* parcel, const uint8_t* bytes, size_t length) {
    for (size_t at = 0; at < length; at += 4) {
        uint32_t word = 0;
        for (size_t i = 0; i < 4 && i < length - at; ++i) {
            word |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        }
        const binder_status_t rc = AParcel_writeInt32(parcel, static_cast<int32_t>(word));
        if (rc != STATUS_OK) return rc;
    }
    return STATUS_OK;
}

binder_status_t writeInt32(AParcel* parcel, InputReader& input) {
    return AParcel_writeInt32(parcel, static_cast<int32_t>(input.u32()));
}

binder_status_t writeString(AParcel* parcel, InputReader& input) {
    const uint8_t length = input.byte();
    if (length == kNullLength) return AParcel_writeString(parcel, nullptr, -1);
    size_t taken = 0;
    const uint8_t* bytes = input.take(length, &taken);
    // Not necessarily UTF-8: a write the runtime refuses ends the request
    // there, which is one more malformed request.
    return AParcel_writeString(parcel, reinterpret_cast<const char*>(bytes),
                               static_cast<int32_t>(taken));
}

binder_status_t writeList(AParcel* parcel, InputReader& input) {
    const uint8_t count = input.byte();
    if (count == kNullLength) return AParcel_writeInt32Array(parcel, nullptr, -1);
    int32_t values[kNullLength];
    for (uint8_t i = 0; i < count; ++i)
        values[i] = static_cast<int32_t>(input.u32());
    return AParcel_writeInt32Array(parcel, values, count);
}

// The arguments of `code` in the operation's own types; other codes get an
// int32, a string and a list, so that they still see typed data.
binder_status_t writeWellFormed(AParcel* parcel, transaction_code_t code, InputReader& input) {
    using Writer = binder_status_t (*)(AParcel*, InputReader&);
    static constexpr Writer kEvent[] = {writeInt32, writeString, writeList};
    static constexpr Writer kGetConfig[] = {writeList};
    static constexpr Writer kSetConfig[] = {writeInt32, writeList, writeList};
    const Writer* writers = kEvent;
    size_t count = 3;
    if (code == ITarvoAidlInterface::TRANSACTION_tarvoGetConfig) {
        writers = kGetConfig;
        count = 1;
    } else if (code == ITarvoAidlInterface::TRANSACTION_tarvoSetConfig) {
        writers = kSetConfig;
    }
    for (size_t i = 0; i < count; ++i) {
        const binder_status_t rc = writers[i](parcel, input);
        if (rc != STATUS_OK) return rc;
    }
    return STATUS_OK;
}

}  // namespace

void fuzzTarvoService(AIBinder* binder, const uint8_t* data, size_t size,
                      const FuzzedTransactionCheck& check) {
    if (binder == nullptr) fatal("no binder to fuzz");
    InputReader input(data, size);
    FuzzedTransaction sent;
    const uint8_t shape = input.byte();
    sent.header = (shape & 1) != 0 ? FuzzedTransaction::Header::kNone
                                   : FuzzedTransaction::Header::kInterface;
    sent.arguments = (shape & 2) != 0 ? FuzzedTransaction::Arguments::kWellFormed
                                      : FuzzedTransaction::Arguments::kRawBytes;
    sent.code = (shape & 4) != 0 ? kCodeTable[input.byte() % kCodeTableSize] : input.u32();
    sent.flags = input.u32();

    AParcel* request = nullptr;
    if (sent.header == FuzzedTransaction::Header::kInterface) {
        if (AIBinder_prepareTransaction(binder, &request) != STATUS_OK) {
            fatal("cannot prepare a transaction on the binder");
        }
    } else {
        request = AParcel_create();
        if (request == nullptr) fatal("cannot make a parcel");
    }
    // A refused write is a request cut short; it is sent all the same.
    if (sent.arguments == FuzzedTransaction::Arguments::kWellFormed) {
        (void)writeWellFormed(request, sent.code, input);
    } else {
        size_t length = 0;
        const uint8_t* bytes = input.rest(&length);
        (void)appendRawBytes(request, bytes, length);
    }

    AParcel* reply = nullptr;
    // Takes the request on every path.
    sent.result = AIBinder_transact(binder, sent.code, &request, &reply, sent.flags);
    const ::ndk::ScopedAParcel ownedReply(reply);
    if (request != nullptr) fatal("AIBinder_transact did not take the request");
    sent.reply = ownedReply.get();
    if (check) check(sent);
}

void fuzzTarvoService(const std::shared_ptr<BnTarvoAidlInterface>& service, const uint8_t* data,
                      size_t size, const FuzzedTransactionCheck& check) {
    if (service == nullptr) fatal("no service to fuzz");
    const ::ndk::SpAIBinder binder = service->asBinder();
    fuzzTarvoService(binder.get(), data, size, check);
}

}  // namespace aidl::vendor::zorvik::hardware::orbatune
