// Win32HidDevices on real Win32 handles (under Wine in the cross build). The report exchange
// runs on a named pipe in message mode standing in for the device: one pipe for the write
// channel, one for the read channel, with the test holding the device's ends. Discovery runs on
// the system's own HID devices (under Wine: a mouse and a keyboard of Wine's own).
#include "platform/win32/Win32HidDevices.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>

#include "link/ProgrammerIdentity.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"

namespace zel::win32 {
namespace {

using platform::ReadOutcome;
using Report = std::array<std::uint8_t, 65>;

Report NumberedReport(std::uint8_t first) {
    Report report{};
    std::iota(report.begin() + 1, report.end(), first);
    return report;
}

// The device's side of the two channels.
class PipeDevice {
public:
    PipeDevice() {
        static std::atomic<int> counter{0};
        const std::string base =
            "\\\\.\\pipe\\zel-hid-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        m_writePath = base + "-out";
        m_readPath = base + "-in";
        m_outputs = Listen(m_writePath);
        m_inputs = Listen(m_readPath);
    }

    platform::HidInterfaceInfo WriteInterface() const { return {m_writePath}; }
    platform::HidInterfaceInfo ReadInterface() const { return {m_readPath}; }

    // Sends one input report (any length) to the read channel.
    void Send(std::span<const std::uint8_t> report) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_inputs.get(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr));
    }
    // The next output report the write channel delivered, as one message.
    std::vector<std::uint8_t> Received() {
        std::vector<std::uint8_t> message(4096);
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(m_outputs.get(), message.data(), static_cast<DWORD>(message.size()), &read, nullptr));
        message.resize(read);
        return message;
    }
    // The device's end of the input pipe, for sends of its own.
    HANDLE InputEnd() const { return m_inputs.get(); }
    // The device goes away: both pipes break under the channels.
    void Unplug() {
        m_outputs.reset();
        m_inputs.reset();
    }
    // True once the utility's side of a pipe has been closed.
    bool WriteChannelClosed() const { return Broken(m_outputs.get()); }
    bool ReadChannelClosed() const { return Broken(m_inputs.get()); }

private:
    static UniqueFile Listen(const std::string& path) {
        UniqueFile pipe(CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                         1, 4096, 4096, 0, nullptr));
        EXPECT_TRUE(pipe) << "CreateNamedPipeA " << path;
        return pipe;
    }
    static bool Broken(HANDLE pipe) {
        DWORD available = 0;
        return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
    }

    std::string m_writePath;
    std::string m_readPath;
    UniqueFile m_outputs;
    UniqueFile m_inputs;
};

// A read channel on the device's input pipe. OpenReadChannel makes none there: a pipe has no
// report length, which is all the channel needs of the HID device's capabilities.
std::unique_ptr<Win32HidReadChannel> OpenDrained(const PipeDevice& device, std::size_t reportLength,
                                                 std::size_t queueCapacity = platform::DrainQueue::kDefaultCapacity) {
    UniqueFile file(CreateFileA(device.ReadInterface().path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    EXPECT_TRUE(file);
    return std::make_unique<Win32HidReadChannel>(std::move(file), reportLength, queueCapacity);
}

// Waits (at most 5 s) until `done` holds; the drain thread works on its own time.
template <typename Condition>
bool Eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Sends `report` from another thread after `delay`, as a device answering later does.
std::thread SendLater(PipeDevice& device, Report report, std::chrono::milliseconds delay) {
    return std::thread([&device, report, delay] {
        std::this_thread::sleep_for(delay);
        device.Send(report);
    });
}

class Win32HidChannelTest : public ::testing::Test {
protected:
    PipeDevice device;
    Win32HidDevices devices;
};

TEST_F(Win32HidChannelTest, QueuedReportIsDeliveredWithoutWaiting) {
    const auto channel = OpenDrained(device, 65);
    const Report sent = NumberedReport(1);
    device.Send(sent);
    ASSERT_TRUE(Eventually([&] { return channel->Queued() == 1; }));
    Report received{};
    // Already queued: it is there even with no time to wait at all.
    EXPECT_EQ(channel->Read(received, 0), ReadOutcome::Delivered);
    EXPECT_EQ(received, sent);
}

TEST_F(Win32HidChannelTest, ReportArrivingWithinTheTimeoutIsDelivered) {
    const auto channel = OpenDrained(device, 65);
    ASSERT_NE(channel, nullptr);
    const Report sent = NumberedReport(7);
    std::thread answer = SendLater(device, sent, std::chrono::milliseconds(100));
    Report received{};
    EXPECT_EQ(channel->Read(received, READ_TIMEOUT_MS), ReadOutcome::Delivered);
    answer.join();
    EXPECT_EQ(received, sent);
}

TEST_F(Win32HidChannelTest, ReportsAreDeliveredOneAtATimeInArrivalOrder) {
    const auto channel = OpenDrained(device, 65);
    ASSERT_NE(channel, nullptr);
    for (std::uint8_t i = 0; i < 3; ++i) device.Send(NumberedReport(static_cast<std::uint8_t>(10 * i)));
    for (std::uint8_t i = 0; i < 3; ++i) {
        Report received{};
        ASSERT_EQ(channel->Read(received, READ_TIMEOUT_MS), ReadOutcome::Delivered);
        EXPECT_EQ(received, NumberedReport(static_cast<std::uint8_t>(10 * i)));
    }
}

// After a time-out the read is gone: a report arriving later stays queued for the next read
// and never reaches the buffer of the abandoned one.
TEST_F(Win32HidChannelTest, TimedOutReadIsCancelledAndDeliversNothingLater) {
    const auto channel = OpenDrained(device, 65);
    ASSERT_NE(channel, nullptr);
    Report buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(channel->Read(buffer, 50), ReadOutcome::TimedOut);

    const Report late = NumberedReport(3);
    device.Send(late);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Report untouched;
    untouched.fill(0xEE);
    EXPECT_EQ(buffer, untouched);

    Report next{};
    EXPECT_EQ(channel->Read(next, READ_TIMEOUT_MS), ReadOutcome::Delivered);
    EXPECT_EQ(next, late);
}

TEST_F(Win32HidChannelTest, ReadEndingWithAnErrorFailsAndTheNextIsRejected) {
    const auto channel = OpenDrained(device, 65);
    ASSERT_NE(channel, nullptr);
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        device.Unplug();
    });
    Report buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(channel->Read(buffer, READ_TIMEOUT_MS), ReadOutcome::Failed);
    unplug.join();
    EXPECT_EQ(channel->Read(buffer, READ_TIMEOUT_MS), ReadOutcome::Rejected);
    Report untouched;
    untouched.fill(0xEE);
    EXPECT_EQ(buffer, untouched);
}

// A device whose reports are longer than the caller's buffer: the channel reads whole reports
// into its own buffer and copies only what fits.
TEST_F(Win32HidChannelTest, LongReportIsClippedToTheCallersBuffer) {
    const auto drained = OpenDrained(device, 80);
    Win32HidReadChannel& channel = *drained;
    std::array<std::uint8_t, 80> sent{};
    std::iota(sent.begin(), sent.end(), std::uint8_t{1});
    device.Send(sent);

    std::array<std::uint8_t, 100> memory;
    memory.fill(0xEE);
    EXPECT_EQ(channel.Read(std::span(memory).first(65), READ_TIMEOUT_MS), ReadOutcome::Delivered);
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + 65, sent.begin()));
    EXPECT_TRUE(std::all_of(memory.begin() + 65, memory.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

TEST_F(Win32HidChannelTest, ReadReportsTheBytesItDelivered) {
    struct Case {
        const char* name;
        std::size_t reportLength;  // the channel's input report length
        std::size_t sent;          // the report the device sends
        std::size_t buffer;        // the caller's span
        std::size_t delivered;
    };
    const Case cases[] = {
        {"whole report", 65, 65, 65, 65},
        {"short report", 65, 9, 65, 9},
        {"clipped to the buffer", 80, 80, 65, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeDevice pipe;
        const auto drained = OpenDrained(pipe, c.reportLength);
        Win32HidReadChannel& channel = *drained;
        std::vector<std::uint8_t> sent(c.sent);
        std::iota(sent.begin(), sent.end(), std::uint8_t{1});
        pipe.Send(sent);
        std::array<std::uint8_t, 100> memory{};
        std::size_t delivered = 999;
        ASSERT_EQ(channel.Read(std::span(memory).first(c.buffer), READ_TIMEOUT_MS, delivered), ReadOutcome::Delivered);
        EXPECT_EQ(delivered, c.delivered);
        delivered = 999;
        EXPECT_EQ(channel.Read(std::span(memory).first(c.buffer), 0, delivered), ReadOutcome::TimedOut);
        EXPECT_EQ(delivered, 0u);
    }
}

// The pipe holds some 60 reports, the HID class driver 32 to 512. Nobody reads while the
// device sends 500; the channel's thread keeps the pipe empty, so every send completes and
// every report comes in order.
TEST_F(Win32HidChannelTest, ItsThreadDrainsTheDeviceWhileNobodyReads) {
    const auto channel = OpenDrained(device, 65);
    constexpr int kReports = 500;
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int k = 0; k < kReports; ++k) {
            const Report report = NumberedReport(static_cast<std::uint8_t>(k));
            DWORD written = 0;
            if (!WriteFile(device.InputEnd(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr)) return;
            ++sent;
        }
    });
    const bool allSent = Eventually([&] { return sent == kReports; });
    if (!allSent) device.Unplug();  // fails the blocked send
    sender.join();
    ASSERT_TRUE(allSent) << "the device stuck after " << sent << " reports";
    for (int k = 0; k < kReports; ++k) {
        Report received{};
        ASSERT_EQ(channel->Read(received, READ_TIMEOUT_MS), ReadOutcome::Delivered) << k;
        ASSERT_EQ(received, NumberedReport(static_cast<std::uint8_t>(k))) << k;
    }
    EXPECT_EQ(channel->LostReports(), 0u);
}

// A report the full queue cannot take fails the next read: no later report in its place.
TEST_F(Win32HidChannelTest, AFullQueueFailsTheNextReadInsteadOfShifting) {
    const auto channel = OpenDrained(device, 65, 4);
    for (std::uint8_t k = 0; k < 5; ++k) device.Send(NumberedReport(k));
    ASSERT_TRUE(Eventually([&] { return channel->LostReports() == 1; }));
    Report received{};
    EXPECT_EQ(channel->Read(received, 0), ReadOutcome::Failed);
    EXPECT_EQ(channel->Read(received, 0), ReadOutcome::Rejected);
}

// A device that never takes an output report: the write gives up after its bound instead of
// holding the window. The pipe takes what fits its buffer; the write that finds it full waits.
TEST_F(Win32HidChannelTest, AWriteNobodyTakesFailsAfterItsBound) {
    const auto channel = devices.OpenWriteChannel(device.WriteInterface());
    ASSERT_NE(channel, nullptr);
    const Report report = NumberedReport(5);
    using Clock = std::chrono::steady_clock;
    for (int k = 0; k < 1000; ++k) {
        const auto start = Clock::now();
        const bool written = channel->Write(report);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (written) {
            ASSERT_LT(took.count(), Win32HidWriteChannel::kWriteBoundMs) << "write " << k;
            continue;
        }
        EXPECT_GE(took.count(), Win32HidWriteChannel::kWriteBoundMs - 50) << "write " << k;
        EXPECT_LT(took.count(), 3 * Win32HidWriteChannel::kWriteBoundMs) << "write " << k;
        // The cancelled write has let go: the device still reads the reports it took, whole.
        EXPECT_EQ(device.Received(), std::vector<std::uint8_t>(report.begin(), report.end()));
        return;
    }
    FAIL() << "1000 writes into a pipe nobody reads all succeeded";
}

TEST_F(Win32HidChannelTest, WriteSendsOneWholeReportAndFailsOnceTheDeviceIsGone) {
    const auto channel = devices.OpenWriteChannel(device.WriteInterface());
    ASSERT_NE(channel, nullptr);
    const Report report = NumberedReport(5);
    EXPECT_TRUE(channel->Write(report));
    EXPECT_EQ(device.Received(), std::vector<std::uint8_t>(report.begin(), report.end()));
    device.Unplug();
    EXPECT_FALSE(channel->Write(report));
}

TEST_F(Win32HidChannelTest, PipesAreNoHidDevices) {
    const auto channel = devices.OpenWriteChannel(device.WriteInterface());
    ASSERT_NE(channel, nullptr);
    platform::HidAttributes attributes;
    platform::HidCaps caps;
    EXPECT_FALSE(channel->GetAttributes(attributes));
    EXPECT_FALSE(channel->GetCaps(caps));
    // Without the input report length the reads would not know where one report ends.
    EXPECT_EQ(devices.OpenReadChannel(device.ReadInterface()), nullptr);
}

// The device lock is a named mutex per device path: one holder at a time, whether the other
// would-be holder is this thread (a second lock of a path this process holds) or another owner
// (another thread stands in for another process: a mutex belongs to its thread).
TEST(Win32DeviceLock, HasOneHolderAtATime) {
    const platform::HidInterfaceInfo device{"\\\\?\\HID#VID_1209&PID_5AE1#7&zel-test-" +
                                            std::to_string(GetCurrentProcessId()) + "#{4d1e55b2}"};
    EXPECT_EQ(DeviceLockName("\\\\?\\HID#VID_1209&PID_5AE1#7&1"), "Global\\ZelUpdate-//?/hid#vid_1209&pid_5ae1#7&1");
    Win32HidDevices devices;
    auto lock = devices.TryLockDevice(device);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(devices.TryLockDevice(device), nullptr);
    const auto elsewhere = [&] {
        bool taken = false;
        std::thread([&] { taken = Win32HidDevices().TryLockDevice(device) != nullptr; }).join();
        return taken;
    };
    EXPECT_FALSE(elsewhere());
    lock.reset();
    EXPECT_TRUE(elsewhere());
    EXPECT_NE(devices.TryLockDevice(device), nullptr);
}

TEST_F(Win32HidChannelTest, OpeningAPathThatIsNotThereFails) {
    const platform::HidInterfaceInfo missing{"\\\\.\\pipe\\zel-hid-nobody-here"};
    EXPECT_EQ(devices.OpenWriteChannel(missing), nullptr);
    EXPECT_EQ(devices.OpenReadChannel(missing), nullptr);
}

// The link's exchange on these channels: what the engines see.
class Win32LinkTest : public Win32HidChannelTest {
protected:
    void SetUp() override {
        ResetProgrammerLink();
        AttachHidDevices(&devices);
        ProgrammerLink.writeHandle = devices.OpenWriteChannel(device.WriteInterface());
        ProgrammerLink.readHandle = OpenDrained(device, REPORT_BUFFER_SIZE);
        ASSERT_NE(ProgrammerLink.writeHandle, nullptr);
        ASSERT_NE(ProgrammerLink.readHandle, nullptr);
        ProgrammerLink.inputReportLength = REPORT_BUFFER_SIZE;
        ProgrammerLink.outputReportLength = REPORT_BUFFER_SIZE;
        ProgrammerLink.readEvent = {true, true};
        ProgrammerLink.linkUp = true;
    }
    void TearDown() override {
        ResetProgrammerLink();
        AttachHidDevices(nullptr);
    }
};

TEST_F(Win32LinkTest, CommandAndAnswer) {
    BuildCommandReport(CMD_GET_VERSION, 0, 0);
    SendReport();
    ASSERT_TRUE(ProgrammerLink.linkUp);
    EXPECT_EQ(device.Received(), std::vector<std::uint8_t>(OutputReport.begin(), OutputReport.end()));

    const Report answer = NumberedReport(40);
    std::thread later = SendLater(device, answer, std::chrono::milliseconds(50));
    ReceiveReport();
    later.join();
    EXPECT_TRUE(ProgrammerLink.linkUp);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), InputReport.begin()));
}

TEST_F(Win32LinkTest, UnansweredReadTakesTheLinkDownAndClosesBothChannels) {
    const Report before = NumberedReport(90);
    device.Send(before);
    ReceiveReport();
    ASSERT_TRUE(ProgrammerLink.linkUp);

    ReceiveReport();  // nothing comes
    EXPECT_FALSE(ProgrammerLink.linkUp);
    EXPECT_EQ(ProgrammerLink.readHandle, nullptr);
    EXPECT_EQ(ProgrammerLink.writeHandle, nullptr);
    EXPECT_TRUE(device.ReadChannelClosed());
    EXPECT_TRUE(device.WriteChannelClosed());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), InputReport.begin())) << "the previous report stays";
}

TEST_F(Win32LinkTest, FailedWriteTakesTheLinkDownAndClosesBothChannels) {
    device.Unplug();
    BuildCommandReport(CMD_READ_CONTENTS, 0, 0);
    const ReportBuffer built = OutputReport;
    SendReport();
    EXPECT_FALSE(ProgrammerLink.linkUp);
    EXPECT_EQ(ProgrammerLink.writeHandle, nullptr);
    EXPECT_EQ(ProgrammerLink.readHandle, nullptr);
    EXPECT_EQ(OutputReport, built);
}

// Wine presents HID devices of its own (vendor 0x845E): discovery opens them, reads their
// identity, passes them over and leaves nothing open.
TEST(Win32DiscoveryTest, PassesOverTheSystemsOwnHidDevicesAndFindsNoProgrammer) {
    Win32HidDevices devices;
    const auto interfaces = devices.ListInterfaces();
    ASSERT_FALSE(interfaces.empty()) << "the system presents no HID interface at all: nothing to pass over";
    EXPECT_EQ(devices.ListInterfaces().size(), interfaces.size()) << "the same list on a second look";
    for (const auto& hid : interfaces) {
        SCOPED_TRACE(hid.path);
        const auto channel = devices.OpenWriteChannel(hid);
        if (channel == nullptr) continue;  // held exclusively
        platform::HidAttributes attributes;
        ASSERT_TRUE(channel->GetAttributes(attributes));
        EXPECT_FALSE(attributes.vendorId == PROGRAMMER_VENDOR_ID && attributes.productId == PROGRAMMER_PRODUCT_ID);
        platform::HidCaps caps;
        EXPECT_TRUE(channel->GetCaps(caps));
        EXPECT_GT(caps.inputReportByteLength, 0);
    }

    ResetProgrammerLink();
    AttachHidDevices(&devices);
    EXPECT_FALSE(FindProgrammer());
    EXPECT_EQ(ProgrammerLink.writeHandle, nullptr);
    EXPECT_EQ(ProgrammerLink.readHandle, nullptr);
    EXPECT_FALSE(ProgrammerLink.readEvent.exists);
    AttachHidDevices(nullptr);
}

}  // namespace
}  // namespace zel::win32
