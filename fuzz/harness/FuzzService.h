// A service of this library for the dispatch fuzzer: it answers every
// operation with a status chosen by its arguments and echoes its request
// into the out records, so that the reply can be checked against what the
// service did.
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <vector>

namespace orbatune::fuzz {

// The binder of the process's one service of this kind, made on first use
// and kept for the process's life.
ndk::SpAIBinder fuzzServiceBinder();

// How a request is made: by the client's prepare-transaction, which heads
// it with the interface's header (the bytes follow the header), or as a bare
// parcel of the bytes alone, as a client that skips the header or sends
// another (and the runtime's own codes) would.
enum class RequestHead { kInterface, kNone };

// Sends one transaction with `code`, `flags` and `request` to the binder of a
// service of this library, in this process. Aborts (FUZZ_CHECK) when the outcome breaks the interface's
// contract: an operation not called although the transaction succeeded (or
// called although it failed), an unknown code not answered with
// STATUS_UNKNOWN_TRANSACTION, a reply that does not hold exactly the
// service's status and results, or a version or hash other than the
// library's own. Without the interface's header only what holds whatever the
// header is checked.
void dispatchToService(RequestHead head, uint32_t code, uint32_t flags,
                       const std::vector<uint8_t>& request);

}  // namespace orbatune::fuzz
