// The listening port on Windows (Winsock, through Asio).
// Implements: PrepareListenPort with SO_EXCLUSIVEADDRUSE: no other process may bind the same
// port, not even one that asks with SO_REUSEADDR (which on Windows would let it take the port
// from a live listener). A port whose connections are in TIME_WAIT binds anyway on Windows.
// Leaves out SO_REUSEADDR for that reason.
#include "serve/ListenPort.h"

#include <winsock2.h>

namespace zel::serve {

void PrepareListenPort(boost::asio::ip::tcp::acceptor& acceptor) {
    using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    boost::system::error_code ignored;
    acceptor.set_option(ExclusiveAddressUse(true), ignored);
}

}  // namespace zel::serve
