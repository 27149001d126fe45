// The one place that decides which transport a process uses.
#pragma once

#include <memory>

#include "transport/ProcessTransport.h"

namespace binder_host {

// The process's transport, made once when the process state is made. Null
// when the chosen transport cannot start (the reason is logged).
std::unique_ptr<ProcessTransport> makeProcessTransport() noexcept;

}  // namespace binder_host
