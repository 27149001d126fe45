// Moved to base/TransportLog.h; this header goes once nothing includes it.
#include "base/TransportLog.h"
namespace binder_host::socket {
using binder_host::LogThrottle;
using binder_host::logTransport;
}  // namespace binder_host::socket
