/*
 * fuzzTarvoService: drives a service's transaction callback with one fuzz
 * input, as a hostile or broken client would: any code (the interface's
 * operations, its meta operations, codes it does not know and the runtime's
 * own), any flags, with or without the interface's header, and arguments
 * that are either well-formed values of the operation's types or raw bytes.
 *
 * Call it from LLVMFuzzerTestOneInput with the service the fuzzer keeps for
 * its whole run (orbatune_add_service_fuzzer in the CMake package makes the
 * fuzz target). A fault is whatever ends the process: a sanitizer report, a
 * failed assertion of the service, or a check of the caller's own.
 *
 * The input, byte by byte (short inputs are padded with zeros):
 *   shape      bit 0: no interface header (a bare parcel, as a client of
 *                     another interface or of the runtime's codes sends);
 *              bit 1: well-formed arguments built from the input; else the
 *                     rest of the input is the request's raw bytes;
 *              bit 2: the code is the next byte, an index into a table of
 *                     the interface's and the runtime's codes; else the next
 *                     four bytes, little-endian.
 *   code       one or four bytes, as above
 *   flags      four bytes, little-endian
 *   arguments  raw bytes, or values: an int32 is four bytes, a string a
 *              length byte (255: null) and its bytes, a list a count byte
 *              (255: null) and four bytes per element.
 * The transaction runs on the calling thread; with FLAG_ONEWAY the service
 * may be called later on one of the runtime's threads.
 */
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace aidl::vendor::zorvik::hardware::orbatune {

/* What one fuzz input sent and what came back, for a caller's own checks. */
struct FuzzedTransaction {
    enum class Header { kInterface, kNone };
    enum class Arguments { kWellFormed, kRawBytes };

    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    Header header = Header::kInterface;
    Arguments arguments = Arguments::kRawBytes;
    /* AIBinder_transact's result. */
    binder_status_t result = STATUS_OK;
    /* The reply, or null when there is none; only valid during the check. */
    const AParcel* reply = nullptr;
};

using FuzzedTransactionCheck = std::function<void(const FuzzedTransaction&)>;

/* Sends the transaction `data` describes to `binder` (a binder of the
 * service, usually its own asBinder()) and hands the outcome to `check`
 * when one is given. `data` may be null when `size` is 0. Borrows `binder`. */
void fuzzTarvoService(AIBinder* binder, const uint8_t* data, size_t size,
                      const FuzzedTransactionCheck& check = {});

/* The same with the service's own binder. */
void fuzzTarvoService(const std::shared_ptr<BnTarvoAidlInterface>& service, const uint8_t* data,
                      size_t size, const FuzzedTransactionCheck& check = {});

}  // namespace aidl::vendor::zorvik::hardware::orbatune
