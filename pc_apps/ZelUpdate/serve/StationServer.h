// The station's page and its API over HTTP, for the operator's screen and for other tools: a
// listener of the station's events that serves, read-only,
//   /             the page (its script and style at /app.js and /app.css: nothing inline)
//   /api/state    the station as the page shows it (StationView::Snapshot), JSON
//   /api/events   Server-Sent Events: `event: state` with the snapshot when a client comes and
//                 after each change; every station event as the --json line it is, one `data:`
//                 line each (the default event type)
//   /metrics      what the hook given at construction answers (404 without one)
// GET and HEAD only (anything else: 405). Every answer carries a Content-Security-Policy that
// lets the page load only its own script and style and connect only to its own origin.
//
// The server runs on a thread of its own, started by the constructor and joined by the
// destructor. Event() and Tick() only copy what they are given under a mutex and hand it to that
// thread: a client that reads slowly or has vanished never slows the station. The connections
// are bounded (the next one is answered 503 and closed), so are a request's size and the time a
// client may take to send it; an event-stream client whose unsent events pass a bound is dropped.
//
// Asio and Beast stay in StationServer.cpp: this header includes neither (a Windows composition
// root includes windows.h first, which Asio's winsock2.h must precede).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "station/StationEvents.h"

namespace zel::serve {

struct ServeLimits {
    std::size_t connections = 32;     // at once, the event streams among them
    std::size_t headerBytes = 8192;   // a request's start line and headers
    std::size_t bodyBytes = 4096;     // a request's body (a GET has none)
    std::chrono::milliseconds idle{30000};   // to send a request, or the next on a kept connection
    std::chrono::milliseconds write{10000};  // for a client to take what it was sent
    std::size_t queuedBytes = 1 << 20;       // an event stream's events not yet sent
    std::chrono::milliseconds heartbeat{10000};  // an event stream hears the state at least this often
};

// `[ADDR:]PORT`: an IPv4 address, `[IPv6]` in brackets or `localhost`; 127.0.0.1 when none is
// given. Throws std::runtime_error("cannot serve the page at TEXT: ...") when it is none.
struct ServeAddress {
    std::string host;
    std::uint16_t port = 0;
    std::string Text() const;  // "127.0.0.1:8080", "[::1]:8080"
};
ServeAddress ParseServeAddress(const std::string& text);

class StationServer final : public station::StationListener {
public:
    // Listens at `address` ([ADDR:]PORT; port 0: one the system picks, see Port()). Throws
    // std::runtime_error("cannot serve the page at ADDR:PORT: <reason>") when it cannot.
    // `metrics` answers /metrics, on the server's thread.
    explicit StationServer(const std::string& address, std::function<std::string()> metrics = nullptr,
                           ServeLimits limits = {});
    ~StationServer() override;
    StationServer(const StationServer&) = delete;
    StationServer& operator=(const StationServer&) = delete;

    void Event(const station::StationEvent& event) override;
    void Tick(const station::StationTime& time) override;

    std::uint16_t Port() const;  // the port it listens on
    std::string Address() const;  // where: "127.0.0.1:8080"

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zel::serve
