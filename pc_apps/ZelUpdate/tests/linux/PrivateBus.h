// A D-Bus of the test's own, and services faked on it: a dbus-daemon started for the test (from a
// configuration with no service files, so nothing is ever started by the bus itself) and a
// service that answers from a thread of its own through sd-bus. Real time is spent here: every
// wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/linux/SdBus.h"
#include "platform/linux/UniqueFd.h"

namespace zel::test {

// Waits at most `timeout` for `fd` to show `events`; the events seen (0: none in time).
inline short PollFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0 ? entry.revents : 0;
}

// A dbus-daemon of the test's own, ended with the object.
class PrivateBus {
public:
    PrivateBus() {
        char dirTemplate[] = "/tmp/zel-bus-XXXXXX";
        if (::mkdtemp(dirTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = dirTemplate;
        const std::string config = m_dir + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << m_dir
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        const std::string configOption = "--config-file=" + config;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        UniqueFd read(out[0]), write(out[1]);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(write.Get(), STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);  // its complaints about fd limits and the like
            ::execlp("dbus-daemon", "dbus-daemon", configOption.c_str(), "--nofork", "--nopidfile",
                     "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        write.Reset();
        // The address is its first line; a daemon that cannot start closes the pipe.
        while (m_address.find('\n') == std::string::npos &&
               (PollFor(read.Get(), POLLIN, std::chrono::seconds(10)) & (POLLIN | POLLHUP)) != 0) {
            char buffer[256];
            const ssize_t n = ::read(read.Get(), buffer, sizeof buffer);
            if (n <= 0) break;
            m_address.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = m_address.find('\n');
        m_address = end == std::string::npos ? std::string() : m_address.substr(0, end);
    }
    ~PrivateBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start (is dbus-daemon installed?).
    const std::string& Address() const { return m_address; }
    const std::string& Dir() const { return m_dir; }

    // A connection of the test's own, running.
    sdbus::UniqueBus Connect() const {
        return sdbus::OpenBus(sdbus::BusKind::User, m_address, std::chrono::seconds(5));
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    std::string m_address;
};

// True while `uniqueName` is connected to the bus (org.freedesktop.DBus.NameHasOwner).
inline bool NameHasOwner(const PrivateBus& bus, const std::string& uniqueName) {
    const sdbus::UniqueBus connection = bus.Connect();
    sd_bus_message* raw = nullptr;
    if (!connection || sd_bus_message_new_method_call(connection.Get(), &raw, "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "NameHasOwner") < 0)
        throw std::runtime_error("no connection to the test's bus");
    const sdbus::UniqueMessage call(raw);
    sd_bus_message_append(call.Get(), "s", uniqueName.c_str());
    const sdbus::UniqueMessage reply = sdbus::CallWithin(connection.Get(), call.Get(), std::chrono::seconds(5));
    int has = 0;
    if (!reply || sd_bus_message_read(reply.Get(), "b", &has) < 0) throw std::runtime_error("NameHasOwner failed");
    return has != 0;
}

// A service on the test's bus: it takes `name` and serves `vtable` (static storage) at `path`
// under `interface`, with `userdata` given to its handlers, from a thread of its own until the
// object goes. The handlers run on that thread: what they share with the test is theirs to lock.
class FakeService {
public:
    FakeService(const PrivateBus& bus, const char* name, const char* path, const char* interface,
                const sd_bus_vtable* vtable, void* userdata)
        : m_bus(bus.Connect()), m_stop(::eventfd(0, EFD_CLOEXEC)) {
        sd_bus_slot* slot = nullptr;
        if (!m_bus || sd_bus_add_object_vtable(m_bus.Get(), &slot, path, interface, vtable, userdata) < 0)
            throw std::runtime_error("cannot serve the fake's object");
        m_slot.Reset(slot);
        if (sd_bus_request_name(m_bus.Get(), name, 0) < 0) throw std::runtime_error("cannot take the fake's name");
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeService() {
        const std::uint64_t one = 1;
        (void)!::write(m_stop.Get(), &one, sizeof one);
        m_thread.join();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

private:
    void Serve() {
        for (;;) {
            const int processed = sd_bus_process(m_bus.Get(), nullptr);
            if (processed < 0) return;
            if (processed > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(m_bus.Get()), static_cast<short>(sd_bus_get_events(m_bus.Get())), 0},
                             {m_stop.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
        }
    }

    sdbus::UniqueBus m_bus;
    sdbus::UniqueSlot m_slot;
    UniqueFd m_stop;
    std::thread m_thread;
};

// A Unix socket that takes connections into its backlog and never says a word: a hung bus.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (!m_fd || ::bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd.Get(), 8) != 0)
            throw std::runtime_error("cannot listen on " + path);
        m_address = "unix:path=" + path;
    }
    const std::string& Address() const { return m_address; }

private:
    UniqueFd m_fd;
    std::string m_address;
};

// What the process writes to its standard error meanwhile.
class StderrCapture {
public:
    StderrCapture() : m_saved(::dup(STDERR_FILENO)), m_file(std::tmpfile()) {
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() {
        Restore();
        std::fclose(m_file);
    }
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(m_file);
        for (int c; (c = std::fgetc(m_file)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    void Restore() {
        if (!m_saved) return;
        std::fflush(stderr);
        ::dup2(m_saved.Get(), STDERR_FILENO);
        m_saved.Reset();
    }
    UniqueFd m_saved;
    std::FILE* m_file;
};

}  // namespace zel::test
