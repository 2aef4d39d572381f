// The listening port on Linux and other POSIX systems.
// Implements: PrepareListenPort with SO_REUSEADDR, so a station restarted at once binds its port
// again while the connections of the one before are in TIME_WAIT. It does not let two live
// listeners share the port: on these systems that takes SO_REUSEPORT, which is not set.
#include "serve/ListenPort.h"

namespace zel::serve {

void PrepareListenPort(boost::asio::ip::tcp::acceptor& acceptor) {
    boost::system::error_code ignored;
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ignored);
}

}  // namespace zel::serve
