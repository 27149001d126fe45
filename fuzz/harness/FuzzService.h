// A service of this library for the dispatch fuzzer: it answers every
// operation with a status chosen by its arguments and echoes its request
// into the out records, so that the reply can be checked against what the
// service did.
#pragma once

#include <aidl/vendor/zorvik/hardware/orbatune/BnTarvoAidlInterface.h>

#include <android/binder_auto_utils.h>

#include <cstddef>
#include <cstdint>

namespace orbatune::fuzz {

// The binder of the process's one service of this kind, made on first use
// and kept for the process's life.
ndk::SpAIBinder fuzzServiceBinder();

// Sends the transaction one fuzz input describes (fuzzTarvoService's input
// format: any code and flags, with or without the interface's header,
// well-formed arguments or raw bytes) to the binder of a service of this
// library, in this process. Aborts (FUZZ_CHECK) when the outcome breaks the
// interface's contract: an operation not called although the transaction
// succeeded (or called although it failed), an unknown code not answered
// with STATUS_UNKNOWN_TRANSACTION, a reply that does not hold exactly the
// service's status and results, or a version or hash other than the
// library's own. Without the interface's header only what holds whatever the
// header is checked.
void dispatchToService(const uint8_t* data, size_t size);

}  // namespace orbatune::fuzz
