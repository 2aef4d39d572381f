// The read channel's delivery rules on a stand-in for a hidraw node (a datagram socket keeps
// report boundaries as hidraw does), and the listing and opening on a fixture directory tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/linux/HidrawDevices.h"

namespace zel::hidraw {
namespace {

using platform::ReadOutcome;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kUntouched = 0xEE;

// A read channel whose "device" is the other end of a socket pair.
struct StandIn {
    UniqueFd device;
    std::unique_ptr<HidrawReadChannel> channel;

    StandIn(bool numbered, std::uint16_t inputReportLength,
            std::size_t queueCapacity = platform::DrainQueue::kDefaultCapacity) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
        channel = std::make_unique<HidrawReadChannel>(UniqueFd(ends[0]), numbered, inputReportLength, queueCapacity);
        device.Reset(ends[1]);
    }
    void Send(const Bytes& report) { ASSERT_EQ(::write(device.Get(), report.data(), report.size()), ssize_t(report.size())); }
    // Sends when the socket has room, waiting for it at most 5 s; false when it never had.
    bool SendWhenRoom(const Bytes& report) {
        for (;;) {
            if (::send(device.Get(), report.data(), report.size(), MSG_NOSIGNAL) == ssize_t(report.size())) return true;
            if (errno != EAGAIN) return false;
            pollfd room{device.Get(), POLLOUT, 0};
            if (::poll(&room, 1, 5000) != 1) return false;
        }
    }
};

Bytes Counting(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(HidrawReadChannel, DeliversInTheWindowsLayoutClippedToTheBuffer) {
    struct Case {
        const char* name;
        bool numbered;
        std::uint16_t inputLength;
        Bytes sent;         // what read() on the node returns
        std::size_t buffer; // the caller's span
        Bytes expected;     // the span afterwards
        std::size_t delivered;  // the count the read reports
    };
    const Bytes block = Counting(64, 1);
    Bytes withId = block;
    withId.insert(withId.begin(), 0);
    const std::vector<Case> cases = {
        {"unnumbered: the 0 goes back in front", false, 65, block, 65, withId, 65},
        {"unnumbered into a short buffer", false, 65, block, 10, Bytes(withId.begin(), withId.begin() + 10), 10},
        {"unnumbered into one byte: only the ID", false, 65, block, 1, {0}, 1},
        {"unnumbered short report: its bytes and the ID", false, 65, Counting(6, 1), 65,
         [] { Bytes b = Counting(6, 1); b.insert(b.begin(), 0); b.resize(65, kUntouched); return b; }(), 7},
        {"numbered: the ID comes with the report", true, 17, Counting(17, 3), 65,
         [] { Bytes b = Counting(17, 3); b.resize(65, kUntouched); return b; }(), 17},
        {"numbered into a short buffer", true, 33, Counting(33, 2), 5, Counting(5, 2), 5},
        {"a report longer than declared is cut to the declared length", false, 9, block, 65,
         [&] { Bytes b(withId.begin(), withId.begin() + 10); b.resize(65, kUntouched); return b; }(), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn standIn(c.numbered, c.inputLength);
        standIn.Send(c.sent);
        std::array<std::uint8_t, 80> memory;
        memory.fill(kUntouched);
        std::size_t delivered = 999;
        ASSERT_EQ(standIn.channel->Read(std::span(memory).first(c.buffer), 0, delivered), ReadOutcome::Delivered);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(Bytes(memory.begin(), memory.begin() + c.buffer), c.expected);
        EXPECT_TRUE(std::all_of(memory.begin() + c.buffer, memory.end(), [](auto b) { return b == kUntouched; }))
            << "written past the caller's buffer";
    }
}

TEST(HidrawReadChannel, QueuedReportsComeInArrivalOrderThenTheWaitTimesOut) {
    StandIn standIn(false, 65);
    for (std::uint8_t k = 0; k < 3; ++k) standIn.Send(Bytes(64, k));
    std::array<std::uint8_t, 65> report{};
    for (std::uint8_t k = 0; k < 3; ++k) {
        ASSERT_EQ(standIn.channel->Read(report, 0), ReadOutcome::Delivered);
        EXPECT_EQ(report[1], k);
        EXPECT_EQ(report[64], k);
    }
    report.fill(kUntouched);
    std::size_t delivered = 999;
    EXPECT_EQ(standIn.channel->Read(report, 0, delivered), ReadOutcome::TimedOut);
    EXPECT_EQ(delivered, 0u);
    EXPECT_TRUE(std::all_of(report.begin(), report.end(), [](auto b) { return b == kUntouched; }));
    // A time-out takes nothing down: a later report is still delivered.
    standIn.Send(Bytes(64, 7));
    EXPECT_EQ(standIn.channel->Read(report, 0), ReadOutcome::Delivered);
    EXPECT_EQ(report[1], 7);
}

TEST(HidrawReadChannel, AGoneDeviceDeliversWhatWasQueuedThenRejects) {
    StandIn standIn(false, 65);
    standIn.Send(Bytes(64, 9));
    standIn.device.Reset();
    std::array<std::uint8_t, 65> report{};
    ASSERT_EQ(standIn.channel->Read(report, 0), ReadOutcome::Delivered);
    EXPECT_EQ(report[1], 9);
    report.fill(kUntouched);
    // The read cannot start: no wait, nothing written; and it stays so.
    std::size_t delivered = 999;
    EXPECT_EQ(standIn.channel->Read(report, 1000, delivered), ReadOutcome::Rejected);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(standIn.channel->Read(report, 1000), ReadOutcome::Rejected);
    EXPECT_TRUE(std::all_of(report.begin(), report.end(), [](auto b) { return b == kUntouched; }));
}

// The socket stands in for the kernel's queue: it holds only a few reports. Nobody reads for
// 500 reports, yet none is lost, because the channel's own thread keeps draining it.
TEST(HidrawReadChannel, ItsThreadDrainsTheNodeWhileNobodyReads) {
    StandIn standIn(false, 65);
    const int small = 2048;
    ASSERT_EQ(::setsockopt(standIn.device.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    constexpr int kReports = 500;
    for (int k = 0; k < kReports; ++k)
        ASSERT_TRUE(standIn.SendWhenRoom(Bytes(64, static_cast<std::uint8_t>(k)))) << "stuck at report " << k;
    std::array<std::uint8_t, 65> report{};
    for (int k = 0; k < kReports; ++k) {
        ASSERT_EQ(standIn.channel->Read(report, 0), ReadOutcome::Delivered) << k;
        ASSERT_EQ(report[64], static_cast<std::uint8_t>(k));
    }
    EXPECT_EQ(standIn.channel->Read(report, 0), ReadOutcome::TimedOut);
    EXPECT_EQ(standIn.channel->LostReports(), 0u);
}

// Reports streamed while the reads go on: the drain thread and the waiting reads take turns at
// the node, and not one report is lost, doubled or delivered out of order.
TEST(HidrawReadChannel, ReportsStreamedDuringTheReadsComeInOrder) {
    StandIn standIn(false, 65);
    constexpr int kReports = 30000;
    std::atomic<int> read{0};
    std::thread device([&] {
        for (int k = 0; k < kReports; ++k) {
            // Never more than a quarter of the queue ahead: a device that outruns its reader
            // for good overflows any queue.
            while (k - read.load() > 512) std::this_thread::yield();
            Bytes report(64, 0);
            report[0] = static_cast<std::uint8_t>(k & 0xFF);
            report[1] = static_cast<std::uint8_t>(k >> 8);
            if (!standIn.SendWhenRoom(report)) return;
        }
    });
    std::array<std::uint8_t, 65> report{};
    int k = 0;
    for (; k < kReports; ++k) {
        if (standIn.channel->Read(report, 5000) != ReadOutcome::Delivered) break;
        if (report[1] + 256 * report[2] != k) break;
        read.store(k + 1);
        // Now and then the reader holds off, so that the drain thread's turns come in between.
        if (k % 16 == 15) std::this_thread::yield();
    }
    device.join();
    EXPECT_EQ(k, kReports) << "report " << k << " came as " << report[1] + 256 * report[2];
    EXPECT_EQ(standIn.channel->Read(report, 0), ReadOutcome::TimedOut);
    EXPECT_EQ(standIn.channel->LostReports(), 0u);
    EXPECT_GT(standIn.channel->PeakQueued(), 0u) << "the drain thread never had a turn";
}

// A full queue loses the report and fails the next read: never a later block in a lost one's
// place.
TEST(HidrawReadChannel, AFullQueueFailsTheNextReadInsteadOfShifting) {
    struct Case {
        std::size_t sent;  // into a queue of 4
        std::vector<ReadOutcome> reads;
    };
    using enum ReadOutcome;
    const Case cases[] = {
        {4, {Delivered, Delivered, Delivered, Delivered, TimedOut}},
        {5, {Failed, Rejected}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        StandIn standIn(false, 65, 4);
        for (std::size_t k = 0; k < c.sent; ++k) standIn.Send(Bytes(64, static_cast<std::uint8_t>(k)));
        std::array<std::uint8_t, 65> report{};
        for (std::size_t k = 0; k < c.reads.size(); ++k) {
            ASSERT_EQ(standIn.channel->Read(report, 0), c.reads[k]) << k;
            if (c.reads[k] == Delivered) {
                EXPECT_EQ(report[1], k);
            }
        }
        EXPECT_EQ(standIn.channel->LostReports(), c.sent - std::min<std::size_t>(c.sent, 4));
    }
}

TEST(HidrawReadChannel, AReportSentDuringTheWaitIsDeliveredAndClosingStopsTheDrain) {
    StandIn standIn(false, 65);
    std::thread device([&] { standIn.Send(Bytes(64, 0x42)); });
    std::array<std::uint8_t, 65> report{};
    EXPECT_EQ(standIn.channel->Read(report, 5000), ReadOutcome::Delivered);
    device.join();
    EXPECT_EQ(report[1], 0x42);
    // Closing joins the thread and closes the node: the device end sees nobody listening.
    standIn.channel.reset();
    const Bytes more(64, 1);
    EXPECT_EQ(::send(standIn.device.Get(), more.data(), more.size(), MSG_NOSIGNAL), -1);
    EXPECT_EQ(errno, EPIPE);
}

// A channel whose drain thread cannot start (no eventfd: the process is out of descriptors)
// would never deliver a report that arrives while a read waits: it does not open at all.
TEST(HidrawReadChannel, DoesNotOpenWithoutItsDrainThread) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd node(ends[0]);
    const UniqueFd device(ends[1]);

    // Every descriptor below the lowest free one is in use; a limit there leaves none to open.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto starved = HidrawReadChannel::Open(std::move(node), false, 65);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(starved, nullptr);

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueFd other(ends[1]);
    auto channel = HidrawReadChannel::Open(UniqueFd(ends[0]), false, 65);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->Draining());
}

// /sys/class/hidraw and /dev as files in a temporary directory.
class HidrawFixtureTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zel-hidraw-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root / "sys");
        std::filesystem::create_directories(m_root / "dev");
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    void AddNode(unsigned number, const std::string& uevent) {
        const std::string name = "hidraw" + std::to_string(number);
        std::filesystem::create_directories(m_root / "sys" / name / "device");
        std::ofstream(m_root / "sys" / name / "device" / "uevent") << uevent;
        std::ofstream(m_root / "dev" / name) << "";
    }
    HidrawDevices Devices() const { return HidrawDevices((m_root / "sys").string(), (m_root / "dev").string()); }
    std::string Dev(const char* name) const { return (m_root / "dev" / name).string(); }

    std::filesystem::path m_root;
};

TEST_F(HidrawFixtureTree, ListsTheNodesInNumericOrder) {
    for (unsigned number : {10u, 2u, 0u}) AddNode(number, "");
    std::filesystem::create_directories(m_root / "sys" / "not-a-node");
    HidrawDevices devices = Devices();
    const auto interfaces = devices.ListInterfaces();
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].path, Dev("hidraw0"));
    EXPECT_EQ(interfaces[1].path, Dev("hidraw2"));
    EXPECT_EQ(interfaces[2].path, Dev("hidraw10"));

    EXPECT_TRUE(HidrawDevices((m_root / "absent").string(), "/dev").ListInterfaces().empty());
}

TEST_F(HidrawFixtureTree, WithoutTheHidrawIoctlsIdentityFallsBackToTheUeventAndCapsFail) {
    AddNode(3, "DRIVER=hid-generic\nHID_ID=0003:00001209:00005AE1\n");
    AddNode(4, "DRIVER=hid-generic\n");
    HidrawDevices devices = Devices();

    auto programmer = devices.OpenWriteChannel({Dev("hidraw3")});
    ASSERT_NE(programmer, nullptr);
    platform::HidAttributes attributes;
    ASSERT_TRUE(programmer->GetAttributes(attributes));
    EXPECT_EQ(attributes.vendorId, 0x1209);
    EXPECT_EQ(attributes.productId, 0x5AE1);
    platform::HidCaps caps;
    EXPECT_FALSE(programmer->GetCaps(caps));
    // Without a report descriptor the layout of its reads is unknown: no read channel.
    EXPECT_EQ(devices.OpenReadChannel({Dev("hidraw3")}), nullptr);

    auto unnamed = devices.OpenWriteChannel({Dev("hidraw4")});
    ASSERT_NE(unnamed, nullptr);
    EXPECT_FALSE(unnamed->GetAttributes(attributes));

    EXPECT_EQ(devices.OpenWriteChannel({Dev("hidraw9")}), nullptr);
    EXPECT_EQ(devices.OpenReadChannel({Dev("hidraw9")}), nullptr);
}

// The device lock is an flock on a descriptor of the node's own: a second one is refused, from
// this process (another descriptor) as from any other, until the first goes; an open channel
// takes no part in it.
TEST_F(HidrawFixtureTree, TheDeviceLockHasOneHolderAtATime) {
    AddNode(3, "HID_ID=0003:00001209:00005AE1\n");
    HidrawDevices devices = Devices();
    const auto channel = devices.OpenWriteChannel({Dev("hidraw3")});
    ASSERT_NE(channel, nullptr);

    auto lock = devices.TryLockDevice({Dev("hidraw3")});
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(devices.TryLockDevice({Dev("hidraw3")}), nullptr);
    // Another process sees it held.
    const UniqueFd probe(::open(Dev("hidraw3").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(probe);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(::flock(probe.Get(), LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the lock";

    lock.reset();
    EXPECT_NE(devices.TryLockDevice({Dev("hidraw3")}), nullptr);
    EXPECT_EQ(devices.TryLockDevice({Dev("hidraw9")}), nullptr);  // no such node
}

}  // namespace
}  // namespace zel::hidraw
