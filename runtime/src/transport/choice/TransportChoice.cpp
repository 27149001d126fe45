#include "transport/choice/TransportChoice.h"

#include <new>

#include "transport/socket/SocketProcessTransport.h"

namespace binder_host {

std::unique_ptr<ProcessTransport> makeProcessTransport() noexcept {
    // Unix sockets in the registry directory are the only transport yet; a
    // setting that names another one is read here.
    return std::unique_ptr<ProcessTransport>(new (std::nothrow) socket::SocketProcessTransport());
}

}  // namespace binder_host
