// The station's HTTP server over loopback: real sockets on a port the system picks. Nothing here
// sleeps: a client waits for what the server sends (or for it to close), each wait bounded.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "serve/StationServer.h"

namespace zel::serve {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A client on its own io_context: its reads wait for the server, at most `limit` each.
class Client {
public:
    explicit Client(std::uint16_t port, int receiveBuffer = 0) : m_socket(m_io) {
        m_socket.open(tcp::v4());
        if (receiveBuffer > 0) m_socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    void Send(const std::string& text) { asio::write(m_socket, asio::buffer(text)); }
    // Reads until `done` holds of what came, the server closes, or `limit` passes.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(received) && !closed) {
            bool read = false;
            m_socket.async_read_some(asio::buffer(m_chunk), [&](const boost::system::error_code& error, std::size_t n) {
                read = true;
                if (error)
                    closed = true;
                else
                    received.append(m_chunk.data(), n);
            });
            m_io.restart();
            m_io.run_until(deadline);
            if (!read) {
                m_socket.cancel();
                m_io.restart();
                m_io.run();
                return false;
            }
        }
        return done(received);
    }
    bool ReadToEnd(std::chrono::milliseconds limit = 10s) {
        return ReadUntil([](const std::string&) { return false; }, limit) || closed;
    }
    bool Has(const std::string& text) { return ReadUntil([&](const std::string& r) { return r.find(text) != std::string::npos; }); }
    void Close() { m_socket.close(); }

    std::string received;
    bool closed = false;

private:
    asio::io_context m_io;
    tcp::socket m_socket;
    std::array<char, 16384> m_chunk{};
};

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

Answer Parse(const std::string& text) {
    Answer answer;
    const std::size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
    answer.status = std::stoi(text.substr(9, 3));
    std::size_t line = text.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = text.find("\r\n", line);
        const std::string field = text.substr(line, next - line);
        const std::size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
        line = next + 2;
    }
    answer.body = text.substr(end + 4);
    return answer;
}

Answer Request(std::uint16_t port, const std::string& method, const std::string& target) {
    Client client(port);
    client.Send(method + " " + target + " HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.ReadToEnd());
    return Parse(client.received);
}

station::StationEvent Event(const std::string& json, std::chrono::seconds when = 1s) {
    return {station::Json::parse(json), {when, {}}};
}

// The messages of an event stream as they came: "state" or "data" and its JSON.
std::vector<std::pair<std::string, station::Json>> Messages(const std::string& stream) {
    std::vector<std::pair<std::string, station::Json>> messages;
    std::size_t at = stream.find("\r\n\r\n");
    at = at == std::string::npos ? 0 : at + 4;
    for (std::size_t end; (end = stream.find("\n\n", at)) != std::string::npos; at = end + 2) {
        const std::string message = stream.substr(at, end - at);
        if (message.rfind("event: state\ndata: ", 0) == 0)
            messages.emplace_back("state", station::Json::parse(message.substr(19)));
        else if (message.rfind("data: ", 0) == 0)
            messages.emplace_back("data", station::Json::parse(message.substr(6)));
    }
    return messages;
}

void ExpectSecured(const Answer& answer) {
    EXPECT_EQ(answer.headers.at("content-security-policy").rfind("default-src 'none'; script-src 'self'; style-src 'self'; "
                                                                 "connect-src 'self'; img-src 'self' data:; base-uri 'none'",
                                                                 0),
              0u);
    EXPECT_NE(answer.headers.at("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(answer.headers.at("x-content-type-options"), "nosniff");
    EXPECT_EQ(answer.headers.at("referrer-policy"), "no-referrer");
    EXPECT_EQ(answer.headers.at("cache-control"), "no-store");
}

TEST(StationServer, RoutesMethodsAndHeaders) {
    StationServer server("127.0.0.1:0", [] { return std::string("zelupdate_up 1\n"); });
    struct Route {
        std::string method;
        std::string target;
        int status;
        std::string type;  // how Content-Type begins
        std::string holds;  // in the body
    };
    const std::vector<Route> routes = {
        {"GET", "/", 200, "text/html; charset=utf-8", "<script src=\"/app.js\""},
        {"GET", "/index.html", 200, "text/html", "/app.css"},
        {"GET", "/app.js", 200, "text/javascript", "textContent"},
        {"GET", "/app.css", 200, "text/css", ".tile"},
        {"GET", "/api/state", 200, "application/json", "\"tiles\":[]"},
        {"GET", "/api/state?fresh=1", 200, "application/json", "\"counts\""},
        {"GET", "/metrics", 200, "text/plain; version=0.0.4", "zelupdate_up 1"},
        {"GET", "/etc/passwd", 404, "text/plain", "not found"},
        {"GET", "/app.js/", 404, "text/plain", "not found"},
        {"POST", "/api/state", 405, "text/plain", "read-only"},
        {"PUT", "/", 405, "text/plain", "read-only"},
        {"DELETE", "/api/events", 405, "text/plain", "read-only"},
        {"OPTIONS", "/", 405, "text/plain", "read-only"},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.method + " " + route.target);
        Answer answer = Request(server.Port(), route.method, route.target);
        EXPECT_EQ(answer.status, route.status);
        EXPECT_EQ(answer.headers["content-type"].rfind(route.type, 0), 0u) << answer.headers["content-type"];
        EXPECT_NE(answer.body.find(route.holds), std::string::npos) << answer.body;
        ExpectSecured(answer);
        if (route.status == 405) {
            EXPECT_EQ(answer.headers["allow"], "GET, HEAD");
        }
    }
    // HEAD: the headers of the GET, no body.
    Answer get = Request(server.Port(), "GET", "/app.js");
    Answer head = Request(server.Port(), "HEAD", "/app.js");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size()));
    EXPECT_EQ(head.body, "");

    // Without a hook there is no /metrics.
    StationServer bare("127.0.0.1:0");
    EXPECT_EQ(Request(bare.Port(), "GET", "/metrics").status, 404);
}

// The CSP allows no inline script or style: the page has none, its script and style are files.
TEST(StationServer, PageHasNothingInline) {
    StationServer server("127.0.0.1:0");
    const std::string page = Request(server.Port(), "GET", "/").body;
    std::size_t scripts = 0;
    for (std::size_t at = 0; (at = page.find("<script", at)) != std::string::npos; ++at, ++scripts)
        EXPECT_EQ(page.compare(at, 24, "<script src=\"/app.js\" de"), 0) << page.substr(at, 40);
    EXPECT_EQ(scripts, 1u);
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find("style="), std::string::npos);
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)")));  // no onload= or the like
    const std::string script = Request(server.Port(), "GET", "/app.js").body;
    EXPECT_EQ(script.find("innerHTML"), std::string::npos);
    EXPECT_EQ(script.find("eval("), std::string::npos);
}

// A client of /api/events gets the state at once, then each event as its --json line and the
// state after it; /api/state answers the same state.
TEST(StationServer, EventStreamCarriesEventsAndState) {
    StationServer server("127.0.0.1:0");
    Client events(server.Port());
    events.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
    ASSERT_TRUE(events.Has("event: state\n"));
    Answer header = Parse(events.received);
    EXPECT_EQ(header.status, 200);
    EXPECT_EQ(header.headers["content-type"], "text/event-stream; charset=utf-8");
    ExpectSecured(header);

    const std::string serial = "<script>alert(1)</script>\"quo'te\nline";
    station::Json queued = {{"event", "queued"}, {"id", serial}, {"bay", nullptr}, {"serialNumber", serial}};
    server.Event({queued, {1s, {}}});
    server.Event(Event(R"({"event":"progress","id":"QFP-2","bay":null,"phase":"sending","percent":40,"elapsedMs":1,"remainingMs":3000})"));
    server.Tick({2s, {}});
    // Events given together may share the state sent after them: wait for the state that has both.
    const auto caughtUp = [](const std::string& r) {
        const auto messages = Messages(r);
        return !messages.empty() && messages.back().first == "state" && messages.back().second["tiles"].size() == 2;
    };
    ASSERT_TRUE(events.ReadUntil(caughtUp));
    const auto messages = Messages(events.received);
    EXPECT_EQ(messages.front().first, "state");
    EXPECT_EQ(messages.front().second["tiles"], station::Json::array());
    std::vector<station::Json> data;
    for (const auto& [kind, json] : messages)
        if (kind == "data") data.push_back(json);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0], queued);
    EXPECT_EQ(data[1]["phase"], "sending");
    EXPECT_EQ(messages.back().second["tiles"][1]["text"], "Sending");
    // The raw line: JSON keeps the line break escaped, so each event is one data: line.
    EXPECT_NE(events.received.find("\"id\":\"<script>alert(1)</script>\\\"quo'te\\nline\""), std::string::npos);

    const Answer snapshot = Request(server.Port(), "GET", "/api/state");
    const station::Json now = station::Json::parse(snapshot.body);
    EXPECT_EQ(now["tiles"].size(), 2u);
    EXPECT_EQ(now["tiles"][0]["id"], serial);
    EXPECT_EQ(now["tiles"][1]["percent"], 40);
    EXPECT_EQ(now["station"]["sinceStartMs"], 2000);
}

// At most `connections` at once: the next is answered 503 and closed at once. A place is free
// again as soon as its client has seen its connection end.
TEST(StationServer, ConnectionsAreBounded) {
    ServeLimits limits;
    limits.connections = 2;
    StationServer server("127.0.0.1:0", nullptr, limits);
    {
        Client a(server.Port());
        a.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
        ASSERT_TRUE(a.Has("event: state"));
        Client b(server.Port());
        b.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
        ASSERT_TRUE(b.Has("event: state"));

        Client c(server.Port());
        ASSERT_TRUE(c.ReadToEnd());  // closed without a word of its own
        EXPECT_EQ(Parse(c.received).status, 503);
        EXPECT_EQ(Parse(c.received).headers["retry-after"], "5");
        ExpectSecured(Parse(c.received));
    }
    // The streams' clients went: their places are given back once the server sees them go.
    // Without a request of its own to wait on, the test asks until it is let in (bounded).
    int refused = 0;
    for (; refused < 200; ++refused)
        if (Request(server.Port(), "GET", "/api/state").status == 200) break;
    EXPECT_LT(refused, 200);

    // A request on a connection that closes: its place is free by the time the client sees the end.
    limits.connections = 1;
    StationServer one("127.0.0.1:0", nullptr, limits);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(Request(one.Port(), "GET", "/app.css").status, 200) << n;
}

// A client of the stream that reads nothing is dropped once its unsent events pass the bound;
// the station's events go on to the other client, all of them, in order.
TEST(StationServer, SlowEventClientIsDroppedOthersGoOn) {
    ServeLimits limits;
    limits.queuedBytes = 64 * 1024;
    StationServer server("127.0.0.1:0", nullptr, limits);
    Client slow(server.Port(), 4096);
    slow.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
    ASSERT_TRUE(slow.Has("event: state"));
    Client reader(server.Port());
    reader.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
    ASSERT_TRUE(reader.Has("event: state"));

    const std::string padding(4000, 'x');
    constexpr int kBatches = 64;  // 64 batches of ~25 KB: 1.6 MB, far past what the slow one may hold
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int n = 0; n < 6; ++n) {
            station::Json status = {{"event", "status"}, {"id", "QFP-1"}, {"bay", nullptr},
                                    {"text", std::to_string(batch) + "/" + std::to_string(n) + " " + padding}};
            server.Event({status, {1s, {}}});
        }
        const std::string last = "\"text\":\"" + std::to_string(batch) + "/5 ";
        ASSERT_TRUE(reader.ReadUntil([&](const std::string& r) {
            const std::size_t at = r.find(last);
            return at != std::string::npos && r.find("\n\n", at) != std::string::npos;
        })) << batch;
    }
    std::vector<std::string> texts;
    for (const auto& [kind, json] : Messages(reader.received))
        if (kind == "data") texts.push_back(json["text"].get<std::string>().substr(0, 6));
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kBatches * 6));
    EXPECT_EQ(texts.front().substr(0, 4), "0/0 ");
    EXPECT_EQ(texts.back().substr(0, 5), "63/5 ");

    // The slow one: what it was sent before it was dropped, then the end.
    ASSERT_TRUE(slow.ReadToEnd());
    EXPECT_TRUE(slow.closed);
    EXPECT_EQ(slow.received.find("\"text\":\"63/5 "), std::string::npos);
    EXPECT_LT(slow.received.size(), reader.received.size() / 2);
}

// The station never waits for the server: with the server's thread held (here in the metrics
// hook) the station's events are taken at once, and go out once the thread is free again.
TEST(StationServer, StationNeverWaitsForTheServer) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    StationServer server("127.0.0.1:0", [&] {
        entered.set_value();
        released.wait();
        return std::string("held\n");
    });
    Client events(server.Port());
    events.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
    ASSERT_TRUE(events.Has("event: state"));
    Client metrics(server.Port());
    metrics.Send("GET /metrics HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    constexpr int kEvents = 2000;
    for (int n = 0; n < kEvents; ++n)
        server.Event({{{"event", "status"}, {"id", "QFP-1"}, {"bay", nullptr}, {"text", "step " + std::to_string(n)}}, {1s, {}}});
    server.Tick({2s, {}});
    release.set_value();

    ASSERT_TRUE(metrics.ReadToEnd());
    EXPECT_EQ(Parse(metrics.received).body, "held\n");
    const std::string last = "\"text\":\"step " + std::to_string(kEvents - 1) + "\"";
    ASSERT_TRUE(events.ReadUntil([&](const std::string& r) {
        const std::size_t at = r.find(last);
        return at != std::string::npos && r.find("\n\n", at) != std::string::npos;
    }));
    int data = 0;
    for (const auto& [kind, json] : Messages(events.received)) data += kind == "data" ? 1 : 0;
    EXPECT_EQ(data, kEvents);
}

// A request too large, and a client that never sends one, are ended.
TEST(StationServer, RequestSizeAndIdleTimeAreBounded) {
    ServeLimits limits;
    limits.idle = 200ms;
    StationServer server("127.0.0.1:0", nullptr, limits);
    {
        Client big(server.Port());
        big.Send("GET / HTTP/1.1\r\nHost: station\r\nX-Filler: " + std::string(10000, 'a') + "\r\n\r\n");
        ASSERT_TRUE(big.ReadToEnd());
        EXPECT_EQ(Parse(big.received).status, 431);
    }
    {
        Client posting(server.Port());
        posting.Send("POST / HTTP/1.1\r\nHost: station\r\nContent-Length: 100000\r\n\r\n" + std::string(8192, 'b'));
        ASSERT_TRUE(posting.ReadToEnd());
        EXPECT_EQ(Parse(posting.received).status, 413);
    }
    {
        Client silent(server.Port());
        ASSERT_TRUE(silent.ReadToEnd(10s));  // the server's 200 ms, not the test's 10 s
        EXPECT_TRUE(silent.closed);
        EXPECT_EQ(silent.received, "");
    }
    {
        Client garbage(server.Port());
        garbage.Send("\x16\x03\x01 not http at all\r\n\r\n");
        ASSERT_TRUE(garbage.ReadToEnd());
        EXPECT_EQ(Parse(garbage.received).status, 400);
    }
}

// The server's thread is joined with clients still connected: they see their connections end.
TEST(StationServer, EndsWithClientsConnected) {
    auto server = std::make_unique<StationServer>("127.0.0.1:0");
    Client events(server->Port());
    events.Send("GET /api/events HTTP/1.1\r\nHost: station\r\n\r\n");
    ASSERT_TRUE(events.Has("event: state"));
    Client halfway(server->Port());
    halfway.Send("GET / HTTP/1.1\r\nHost: sta");
    server.reset();
    EXPECT_TRUE(events.ReadToEnd());
    EXPECT_TRUE(events.closed);
    EXPECT_TRUE(halfway.ReadToEnd());
    EXPECT_TRUE(halfway.closed);
}

TEST(StationServer, AddressesAndWhatCannotBeServed) {
    struct Case {
        std::string given;
        std::string address;  // parsed, or "!" and the start of the error's reason
    };
    const std::vector<Case> cases = {
        {"8080", "127.0.0.1:8080"},
        {"0.0.0.0:80", "0.0.0.0:80"},
        {"localhost:9", "127.0.0.1:9"},
        {"[::1]:0", "[::1]:0"},
        {"", "!not [ADDR:]PORT"},
        {"http", "!not [ADDR:]PORT"},
        {"1.2.3.4:", "!not [ADDR:]PORT"},
        {"70000", "!not [ADDR:]PORT"},
        {"-1", "!not [ADDR:]PORT"},
        {"::1:80", "!an IPv6 address is written [ADDR]:PORT"},
        {"[::1]80", "!an IPv6 address is written [ADDR]:PORT"},
        {"station.example:80", "!\"station.example\" is not an IP address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        if (c.address[0] != '!') {
            EXPECT_EQ(ParseServeAddress(c.given).Text(), c.address);
            continue;
        }
        try {
            ParseServeAddress(c.given);
            ADD_FAILURE() << "parsed";
        } catch (const std::runtime_error& error) {
            const std::string expected = "cannot serve the page at " + c.given + ": " + c.address.substr(1);
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
        }
    }

    // A port in use: the station does not start, and says where and why.
    StationServer first("127.0.0.1:0");
    EXPECT_EQ(first.Address(), "127.0.0.1:" + std::to_string(first.Port()));
    EXPECT_NE(first.Port(), 0);
    try {
        StationServer second("127.0.0.1:" + std::to_string(first.Port()));
        ADD_FAILURE() << "bound twice";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("cannot serve the page at 127.0.0.1:" + std::to_string(first.Port()) + ": ", 0),
                  0u)
            << error.what();
    }
}

}  // namespace
}  // namespace zel::serve
