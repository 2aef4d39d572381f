// systemd's side of the station, for real: sd_notify's messages arrive at a datagram socket the
// test binds and names in NOTIFY_SOCKET, as systemd's own would; the watchdog's interval comes
// from WATCHDOG_USEC for this process only; JOURNAL_STREAM is told apart from other streams;
// and, where a journal runs, one entry goes to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "journal/ServiceStatus.h"
#include "platform/linux/SdJournal.h"
#include "platform/linux/SdNotifier.h"
#include "platform/linux/UniqueFd.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A service manager's notification socket, named in NOTIFY_SOCKET while the object lives.
class NotifySocket {
public:
    NotifySocket() {
        m_path = "/tmp/zel-notify-" + std::to_string(::getpid());
        ::unlink(m_path.c_str());
        m_socket.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_bound = ::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", m_path.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        ::unlink(m_path.c_str());
    }
    bool Bound() const { return m_bound; }
    // The datagrams that have come, each as one text.
    std::vector<std::string> Received() {
        std::vector<std::string> messages;
        pollfd ready{m_socket.Get(), POLLIN, 0};
        while (::poll(&ready, 1, 0) == 1) {
            char buffer[4096];
            const ssize_t n = ::recv(m_socket.Get(), buffer, sizeof buffer, 0);
            if (n < 0) break;
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return messages;
    }

private:
    std::string m_path;
    UniqueFd m_socket;
    bool m_bound = false;
};

TEST(SdNotifierTest, TheStationsNoticesArriveAtTheManagersSocket) {
    NotifySocket manager;
    ASSERT_TRUE(manager.Bound());
    SdNotifier notifier;
    EXPECT_TRUE(notifier.Listening());
    EXPECT_TRUE(notifier.Notify("STATUS=1 updated"));
    EXPECT_EQ(manager.Received(), std::vector<std::string>{"STATUS=1 updated"});

    // The room on the real notifier: READY with the status once the station watches.
    journal::ServiceStatus status(std::make_unique<SdNotifier>());
    status.Event(station::StationEvent{station::Json{{"event", "watching"}, {"update", true}}, {}});
    status.Event(station::StationEvent{station::Json{{"event", "stopping"}, {"signal", "SIGTERM"}}, {}});
    EXPECT_EQ(manager.Received(),
              (std::vector<std::string>{"READY=1\nSTATUS=0 updated, 0 up to date, 0 failed, 0 in progress",
                                        "STOPPING=1\nSTATUS=stopping on SIGTERM: 0 updated, 0 up to date, 0 "
                                        "failed, 0 in progress"}));
}

TEST(SdNotifierTest, WithoutAManagerNothingIsSent) {
    ::unsetenv("NOTIFY_SOCKET");
    SdNotifier notifier;
    EXPECT_FALSE(notifier.Listening());
    EXPECT_FALSE(notifier.Notify("READY=1"));
}

TEST(SdNotifierTest, TheWatchdogIsThisProcesssOnly) {
    struct Case {
        const char* usec;
        std::string pid;
        std::chrono::microseconds interval;
    };
    const std::vector<Case> cases{
        {"30000000", std::to_string(::getpid()), 30s},
        {"30000000", "", 30s},  // no pid named: the process the variable was given to
        {"30000000", std::to_string(::getpid() + 1), 0us},  // another process's (a worker inherited it)
        {nullptr, "", 0us},
        {"0", "", 0us},
    };
    SdNotifier notifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.usec ? c.usec : "unset") + " pid " + c.pid);
        c.usec ? ::setenv("WATCHDOG_USEC", c.usec, 1) : ::unsetenv("WATCHDOG_USEC");
        c.pid.empty() ? ::unsetenv("WATCHDOG_PID") : ::setenv("WATCHDOG_PID", c.pid.c_str(), 1);
        EXPECT_EQ(notifier.WatchdogInterval(), c.interval);
    }
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
}

TEST(SdJournalTest, TheJournalStreamIsTheOneItNames) {
    char pattern[] = "/tmp/zel-stream-XXXXXX";
    const UniqueFd stream(::mkstemp(pattern));
    ASSERT_TRUE(stream.Valid());
    ::unlink(pattern);
    struct stat status {};
    ASSERT_EQ(::fstat(stream.Get(), &status), 0);
    const std::string itself = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const std::string another = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
    const std::string trailing = itself + "x";
    struct Case {
        const char* value;
        bool journal;
    };
    const std::vector<Case> cases{{itself.c_str(), true}, {another.c_str(), false}, {nullptr, false},
                                  {"", false},            {"12:ab", false},         {trailing.c_str(), false}};
    for (const Case& c : cases) EXPECT_EQ(StreamIsJournal(stream.Get(), c.value), c.journal) << (c.value ? c.value : "unset");
}

TEST(SdJournalTest, AnEntryReachesARunningJournal) {
    if (::access("/run/systemd/journal/socket", W_OK) != 0) GTEST_SKIP() << "no journal runs here";
    SdJournal journal;
    EXPECT_EQ(journal.Send({{"MESSAGE", "zelupdate journal test"},
                            {"PRIORITY", "7"},
                            {"ZELUPDATE_SERIAL", "QFP\nwith a line break"}}),
              "");
}

}  // namespace
}  // namespace zel
