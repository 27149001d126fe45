// Transaction codes the runtime answers itself, above LAST_CALL_TRANSACTION.
// A class's onTransact never sees them.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_host {

constexpr transaction_code_t packChars(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}

// Empty request, empty reply: STATUS_OK when the object is there.
constexpr transaction_code_t kPingTransaction = packChars('_', 'P', 'N', 'G');
// Empty request; the reply is the class's descriptor as a string.
constexpr transaction_code_t kInterfaceTransaction = packChars('_', 'N', 'T', 'F');
// Request: int32 argument count, then the arguments as strings. The object's
// dump hook writes into a temporary file on the serving side; the reply is
// that output as a byte array, which the caller copies into its own file
// descriptor. Descriptors never cross a connection this way. Output beyond
// kMaxDumpOutput is cut off.
constexpr transaction_code_t kDumpTransaction = packChars('_', 'D', 'M', 'P');
constexpr size_t kMaxDumpOutput = 1024 * 1024 - 64;
constexpr int32_t kMaxDumpArgs = 1024;

}  // namespace binder_host
