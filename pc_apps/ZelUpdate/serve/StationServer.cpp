// The station's HTTP server on Boost.Beast and Boost.Asio (header-only), one io_context run by
// one thread: every connection, the station view and the event streams live on that thread, so
// nothing but the hand-over of the station's events (a mutex and a post) is shared.
#include "serve/StationServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "serve/ListenPort.h"
#include "serve/PageFiles.h"
#include "serve/StationView.h"

namespace zel::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string ServeAddress::Text() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ServeAddress ParseServeAddress(const std::string& text) {
    const auto fail = [&text](const std::string& why) {
        return std::runtime_error("cannot serve the page at " + text + ": " + why);
    };
    ServeAddress address{"127.0.0.1", 0};
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw fail("an IPv6 address is written [ADDR]:PORT");
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.find(':') != std::string::npos) throw fail("an IPv6 address is written [ADDR]:PORT");
    }
    if (address.host == "localhost") address.host = "127.0.0.1";
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) {
            return std::isdigit(c) != 0;
        }))
        throw fail("not [ADDR:]PORT (a port is a number from 0 to 65535)");
    const unsigned long number = std::stoul(port);
    if (number > 65535) throw fail("not [ADDR:]PORT (a port is a number from 0 to 65535)");
    address.port = static_cast<std::uint16_t>(number);
    boost::system::error_code error;
    asio::ip::make_address(address.host, error);
    if (error) throw fail("\"" + address.host + "\" is not an IP address");
    return address;
}

namespace {

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

template <typename Fields>
void Secure(Fields& fields) {
    fields.set("Content-Security-Policy", kPolicy);
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("Referrer-Policy", "no-referrer");
    fields.set(http::field::cache_control, "no-store");
    fields.set(http::field::server, "zelupdate-station");
}

std::string Dump(const station::Json& json) { return json.dump(-1, ' ', false, station::Json::error_handler_t::replace); }

using Response = http::response<http::string_body>;

Response Respond(http::status status, unsigned version, std::string_view type, std::string body) {
    Response response{status, version};
    Secure(response);
    response.set(http::field::content_type, type);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

Response Text(http::status status, unsigned version, std::string text) {
    return Respond(status, version, "text/plain; charset=utf-8", std::move(text) + "\n");
}

}  // namespace

struct StationServer::Impl {
    // A connection the server holds: closed when the server goes.
    class Connection {
    public:
        virtual ~Connection() = default;
        virtual void Close() = 0;
    };
    class Session;
    class EventStream;
    class Refusal;

    // A place among the bounded connections, given back once (before the socket closes, so a
    // client that sees its connection end finds the place free).
    class Slot {
    public:
        explicit Slot(Impl* server) : m_server(server) { ++m_server->m_used; }
        Slot(Slot&& other) noexcept : m_server(std::exchange(other.m_server, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        ~Slot() { Release(); }
        void Release() {
            if (m_server != nullptr) --std::exchange(m_server, nullptr)->m_used;
        }

    private:
        Impl* m_server;
    };

    Impl(const std::string& text, std::function<std::string()> metrics, ServeLimits limits)
        : m_limits(limits), m_metrics(std::move(metrics)), m_acceptor(m_io), m_acceptPause(m_io), m_heartbeat(m_io) {
        const ServeAddress address = ParseServeAddress(text);
        const auto fail = [&address](const boost::system::error_code& error) {
            return std::runtime_error("cannot serve the page at " + address.Text() + ": " + error.message());
        };
        boost::system::error_code error;
        const tcp::endpoint endpoint(asio::ip::make_address(address.host), address.port);
        m_acceptor.open(endpoint.protocol(), error);
        if (error) throw fail(error);
        PrepareListenPort(m_acceptor);
        m_acceptor.bind(endpoint, error);
        if (error) throw fail(error);
        m_acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) throw fail(error);
        m_bound = ServeAddress{address.host, m_acceptor.local_endpoint().port()};
        Accept();
        Heartbeat();
        m_thread = std::thread([this] { Run(); });
    }

    ~Impl() {
        asio::post(m_io, [this] {
            m_closing = true;
            boost::system::error_code ignored;
            m_acceptor.close(ignored);
            m_acceptPause.cancel();
            m_heartbeat.cancel();
            const auto live = m_live;
            for (const auto& [id, connection] : live)
                if (const auto held = connection.lock()) held->Close();
        });
        m_thread.join();
    }

    void Run() {
        for (;;) {
            try {
                m_io.run();
                return;
            } catch (const std::exception&) {
                // A handler that threw loses its connection only; the others go on.
            }
        }
    }

    // The station's thread: a copy, and a post when none is pending.
    void Give(std::variant<station::StationEvent, station::StationTime> item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(item));
        if (m_posted) return;
        m_posted = true;
        asio::post(m_io, [this] { Drain(); });
    }

    void Drain() {
        std::vector<std::variant<station::StationEvent, station::StationTime>> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch.swap(m_pending);
            m_posted = false;
        }
        bool changed = false;
        for (const auto& item : batch) {
            if (const auto* event = std::get_if<station::StationEvent>(&item)) {
                m_view.Apply(*event);
                Broadcast(std::make_shared<const std::string>("data: " + Dump(event->body) + "\n\n"));
                changed = true;
            } else {
                m_view.At(std::get<station::StationTime>(item));
            }
        }
        if (changed) Broadcast(StateMessage());
    }

    std::shared_ptr<const std::string> StateMessage() const {
        return std::make_shared<const std::string>("event: state\ndata: " + Dump(m_view.Snapshot()) + "\n\n");
    }

    void Broadcast(const std::shared_ptr<const std::string>& message);
    void Heartbeat() {
        m_heartbeat.expires_after(m_limits.heartbeat);
        m_heartbeat.async_wait([this](const boost::system::error_code& error) {
            if (error || m_closing) return;
            Broadcast(StateMessage());
            Heartbeat();
        });
    }
    void Accept();
    // What a request is answered: a response, or the header of an event stream.
    struct Reply {
        std::optional<Response> response;
        std::optional<std::string> streamHeader;
    };
    Reply Answer(const http::request<http::string_body>& request) const;

    std::uint64_t Register(const std::shared_ptr<Connection>& connection) {
        m_live.emplace(++m_lastId, connection);
        return m_lastId;
    }
    void Forget(std::uint64_t id) { m_live.erase(id); }

    ServeLimits m_limits;
    std::function<std::string()> m_metrics;
    asio::io_context m_io{1};
    tcp::acceptor m_acceptor;
    asio::steady_timer m_acceptPause;
    asio::steady_timer m_heartbeat;
    ServeAddress m_bound;
    std::thread m_thread;

    std::mutex m_mutex;  // the hand-over from the station's thread
    std::vector<std::variant<station::StationEvent, station::StationTime>> m_pending;
    bool m_posted = false;

    // The server's thread only.
    StationView m_view;
    std::size_t m_used = 0;
    bool m_closing = false;
    std::uint64_t m_lastId = 0;
    std::map<std::uint64_t, std::weak_ptr<Connection>> m_live;
    std::vector<std::weak_ptr<EventStream>> m_streams;
};

// One client's event stream: the messages queue up and go out one after another; a queue past
// the bound, a write that takes too long or the client's end closes it.
class StationServer::Impl::EventStream final : public Connection, public std::enable_shared_from_this<EventStream> {
public:
    EventStream(Impl& server, tcp::socket socket, Slot slot)
        : m_server(server), m_socket(std::move(socket)), m_slot(std::move(slot)), m_timer(server.m_io) {
        // What the system keeps for a client that does not read is bounded too: past it the
        // events wait in the queue, whose bound drops the client.
        boost::system::error_code ignored;
        m_socket.set_option(asio::socket_base::send_buffer_size(64 * 1024), ignored);
    }

    void Start(std::string header) {
        m_id = m_server.Register(shared_from_this());
        Push(std::make_shared<const std::string>(std::move(header) + "retry: 2000\n\n"));
        Push(m_server.StateMessage());
        Listen();
    }

    void Push(const std::shared_ptr<const std::string>& message) {
        if (m_closed) return;
        if (m_queuedBytes + message->size() > m_server.m_limits.queuedBytes) {
            Close();  // a slow or vanished client
            return;
        }
        m_queue.push_back(message);
        m_queuedBytes += message->size();
        if (!m_writing) Write();
    }

    void Close() override {
        if (m_closed) return;
        m_closed = true;
        m_slot.Release();
        boost::system::error_code ignored;
        m_timer.cancel();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_queue.clear();
        m_server.Forget(m_id);
    }
    bool Closed() const { return m_closed; }

private:
    void Write() {
        m_writing = true;
        m_timer.expires_after(m_server.m_limits.write);
        m_timer.async_wait([self = weak_from_this()](const boost::system::error_code& error) {
            if (error) return;
            if (const auto held = self.lock()) held->Close();
        });
        asio::async_write(m_socket, asio::buffer(*m_queue.front()),
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              self->Written(error);
                          });
    }
    void Written(const boost::system::error_code& error) {
        m_writing = false;
        m_timer.cancel();
        if (m_closed) return;
        if (error) {
            Close();
            return;
        }
        m_queuedBytes -= m_queue.front()->size();
        m_queue.pop_front();
        if (!m_queue.empty()) Write();
    }
    // The client sends nothing more; reading learns when it goes.
    void Listen() {
        m_socket.async_read_some(asio::buffer(m_discard), [self = shared_from_this()](const boost::system::error_code& error,
                                                                                     std::size_t) {
            if (self->m_closed) return;
            if (error)
                self->Close();
            else
                self->Listen();
        });
    }

    Impl& m_server;
    tcp::socket m_socket;
    Slot m_slot;
    asio::steady_timer m_timer;
    std::uint64_t m_id = 0;
    std::deque<std::shared_ptr<const std::string>> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_closed = false;
    std::array<char, 512> m_discard{};
};

// A connection past the bound: 503 and closed.
class StationServer::Impl::Refusal final : public Connection, public std::enable_shared_from_this<Refusal> {
public:
    Refusal(Impl& server, tcp::socket socket) : m_server(server), m_stream(std::move(socket)) {}
    void Start() {
        m_id = m_server.Register(shared_from_this());
        m_response = Text(http::status::service_unavailable, 11, "too many connections to the station's page");
        m_response.set(http::field::retry_after, "5");
        m_response.keep_alive(false);
        m_stream.expires_after(std::chrono::seconds(2));
        http::async_write(m_stream, m_response,
                          [self = shared_from_this()](const boost::system::error_code&, std::size_t) { self->Close(); });
    }
    void Close() override {
        if (m_closed) return;
        m_closed = true;
        boost::system::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
        m_server.Forget(m_id);
    }

private:
    Impl& m_server;
    beast::tcp_stream m_stream;
    Response m_response;
    std::uint64_t m_id = 0;
    bool m_closed = false;
};

// An HTTP connection: requests one after another until the client closes it, its time is up, or
// it becomes an event stream.
class StationServer::Impl::Session final : public Connection, public std::enable_shared_from_this<Session> {
public:
    Session(Impl& server, tcp::socket socket, Slot slot)
        : m_server(server),
          m_stream(std::move(socket)),
          m_slot(std::move(slot)),
          m_buffer(server.m_limits.headerBytes + server.m_limits.bodyBytes) {}

    void Start() {
        m_id = m_server.Register(shared_from_this());
        Read();
    }

    void Close() override {
        if (m_closed) return;
        m_closed = true;
        m_slot.Release();
        boost::system::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
        m_server.Forget(m_id);
    }

private:
    void Read() {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.m_limits.headerBytes));
        m_parser->body_limit(m_server.m_limits.bodyBytes);
        m_stream.expires_after(m_server.m_limits.idle);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                             self->Received(error);
                         });
    }

    void Received(const boost::system::error_code& error) {
        if (m_closed) return;
        if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            Send(Text(http::status::request_header_fields_too_large, 11, "request headers too large"), false);
            return;
        }
        if (error == http::error::body_limit) {
            Send(Text(http::status::payload_too_large, 11, "request too large"), false);
            return;
        }
        if (error) {  // the client closed, its time is up, or it sent no HTTP
            if (error != http::error::end_of_stream && error != beast::error::timeout && error != asio::error::eof &&
                error != asio::error::operation_aborted && m_buffer.size() > 0)
                Send(Text(http::status::bad_request, 11, "not an HTTP request"), false);
            else
                Close();
            return;
        }
        http::request<http::string_body> request = m_parser->release();
        Reply reply = m_server.Answer(request);
        if (reply.streamHeader) {  // an event stream now: the socket goes to it, without a time limit
            m_stream.expires_never();
            auto events = std::make_shared<EventStream>(m_server, m_stream.release_socket(), std::move(m_slot));
            m_closed = true;
            m_server.Forget(m_id);
            events->Start(std::move(*reply.streamHeader));
            m_server.m_streams.push_back(events);
            return;
        }
        Send(std::move(*reply.response), request.keep_alive());
    }

    void Send(Response response, bool keepAlive) {
        m_response = std::move(response);
        m_response->keep_alive(keepAlive && m_response->keep_alive());
        m_stream.expires_after(m_server.m_limits.write);
        http::async_write(m_stream, *m_response,
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (self->m_closed) return;
                              if (error || !self->m_response->keep_alive())
                                  self->Close();
                              else
                                  self->Read();
                          });
    }

    friend struct StationServer::Impl;
    Impl& m_server;
    beast::tcp_stream m_stream;
    Slot m_slot;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<Response> m_response;
    std::uint64_t m_id = 0;
    bool m_closed = false;
};

void StationServer::Impl::Broadcast(const std::shared_ptr<const std::string>& message) {
    std::erase_if(m_streams, [](const std::weak_ptr<EventStream>& stream) {
        const auto held = stream.lock();
        return !held || held->Closed();
    });
    // A copy: a stream that closes on this message leaves the list as it is.
    const std::vector<std::weak_ptr<EventStream>> streams = m_streams;
    for (const auto& stream : streams)
        if (const auto held = stream.lock()) held->Push(message);
}

void StationServer::Impl::Accept() {
    m_acceptor.async_accept(m_io, [this](const boost::system::error_code& error, tcp::socket socket) {
        if (m_closing || error == asio::error::operation_aborted) return;
        if (error) {  // out of descriptors, say: a pause rather than a loop that spins
            m_acceptPause.expires_after(std::chrono::milliseconds(100));
            m_acceptPause.async_wait([this](const boost::system::error_code& waited) {
                if (!waited && !m_closing) Accept();
            });
            return;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (m_used >= m_limits.connections)
            std::make_shared<Refusal>(*this, std::move(socket))->Start();
        else
            std::make_shared<Session>(*this, std::move(socket), Slot(this))->Start();
        Accept();
    });
}

StationServer::Impl::Reply StationServer::Impl::Answer(const http::request<http::string_body>& request) const {
    Reply reply;
    std::optional<Response>& response = reply.response;
    const unsigned version = request.version();
    const bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head) {
        response = Text(http::status::method_not_allowed, version, "the station's page is read-only: GET and HEAD only");
        response->set(http::field::allow, "GET, HEAD");
        return reply;
    }
    std::string_view target(request.target().data(), request.target().size());
    target = target.substr(0, target.find('?'));

    if (target == "/api/events") {
        if (head) {
            response = Respond(http::status::ok, version, "text/event-stream; charset=utf-8", {});
            return reply;
        }
        http::response<http::empty_body> answer{http::status::ok, version};
        Secure(answer);
        answer.set(http::field::content_type, "text/event-stream; charset=utf-8");
        answer.keep_alive(false);  // the stream is the rest of the connection
        std::ostringstream header;
        header << answer.base();
        reply.streamHeader = header.str();
        return reply;
    }

    struct File {
        std::string_view path;
        std::string_view type;
        std::string_view body;
    };
    const File files[] = {
        {"/", "text/html; charset=utf-8", kIndexHtml},
        {"/index.html", "text/html; charset=utf-8", kIndexHtml},
        {"/app.js", "text/javascript; charset=utf-8", kAppJs},
        {"/app.css", "text/css; charset=utf-8", kAppCss},
    };
    if (const auto file = std::find_if(std::begin(files), std::end(files), [&](const File& f) { return f.path == target; });
        file != std::end(files))
        response = Respond(http::status::ok, version, file->type, std::string(file->body));
    else if (target == "/api/state")
        response = Respond(http::status::ok, version, "application/json", Dump(m_view.Snapshot()) + "\n");
    else if (target == "/metrics" && m_metrics) {
        try {
            response = Respond(http::status::ok, version, "text/plain; version=0.0.4; charset=utf-8", m_metrics());
        } catch (const std::exception& error) {
            response = Text(http::status::internal_server_error, version, std::string("metrics: ") + error.what());
        }
    } else
        response = Text(http::status::not_found, version, "not found");

    if (head) {  // the headers of the GET, without its body
        const std::size_t length = response->body().size();
        response->body().clear();
        response->content_length(length);
    }
    return reply;
}

StationServer::StationServer(const std::string& address, std::function<std::string()> metrics, ServeLimits limits)
    : m_impl(std::make_unique<Impl>(address, std::move(metrics), limits)) {}

StationServer::~StationServer() = default;

void StationServer::Event(const station::StationEvent& event) { m_impl->Give(event); }
void StationServer::Tick(const station::StationTime& time) { m_impl->Give(time); }
std::uint16_t StationServer::Port() const { return m_impl->m_bound.port; }
std::string StationServer::Address() const { return m_impl->m_bound.Text(); }

}  // namespace zel::serve
