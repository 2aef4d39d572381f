// How the page's listening socket takes its port, which differs by system (ListenPortPosix.cpp,
// ListenPortWin32.cpp; the build picks one).
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace zel::serve {

// Called on the opened acceptor before it is bound.
void PrepareListenPort(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace zel::serve
