// The one place that decides which transport a process uses.
#pragma once

#include <memory>
#include <string>

#include "transport/ProcessTransport.h"

namespace binder_host {

// The process's transport, made once when the process state is made. Null
// when the chosen transport cannot start: the reason is logged and, when
// `whyNot` is not null, stored there for a person (it names the setting or
// the device node).
std::unique_ptr<ProcessTransport> makeProcessTransport(std::string* whyNot = nullptr) noexcept;

}  // namespace binder_host
