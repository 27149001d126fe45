// A foreign binder for the proxy fuzzer: a class of the fuzzer's own,
// defined under the interface's descriptor, that answers every transaction
// with a status and reply bytes taken from a script.
#pragma once

#include "FuzzInput.h"

namespace orbatune::fuzz {

// Makes a new proxy on the scripted binder and calls its operations as the
// script says, until the script ends; the binder takes each transaction's
// answer from the same script. The default implementation
// (ITarvoAidlInterfaceDefault) is installed. Aborts (FUZZ_CHECK) when the
// proxy breaks its contract: a result other than the remote side's failure,
// out records changed by a failed call, the default implementation's answer
// not passed on, or the version or hash cache asking again once it knows the
// answer, or not asking again when it does not.
void runProxyScript(FuzzInput& script);

}  // namespace orbatune::fuzz
