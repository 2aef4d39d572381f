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

bool ReadEventClear() { return WaitForSingleObject(Win32HidReadChannel::ReadEvent(), 0) == WAIT_TIMEOUT; }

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
    const auto channel = devices.OpenReadChannel(device.ReadInterface());
    ASSERT_NE(channel, nullptr);
    const Report sent = NumberedReport(1);
    device.Send(sent);
    Report received{};
    // Already queued: it is there even with no time to wait at all.
    EXPECT_EQ(channel->Read(received, 0), ReadOutcome::Delivered);
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(ReadEventClear());
}

TEST_F(Win32HidChannelTest, ReportArrivingWithinTheTimeoutIsDelivered) {
    const auto channel = devices.OpenReadChannel(device.ReadInterface());
    ASSERT_NE(channel, nullptr);
    const Report sent = NumberedReport(7);
    std::thread answer = SendLater(device, sent, std::chrono::milliseconds(100));
    Report received{};
    EXPECT_EQ(channel->Read(received, READ_TIMEOUT_MS), ReadOutcome::Delivered);
    answer.join();
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(ReadEventClear());
}

TEST_F(Win32HidChannelTest, ReportsAreDeliveredOneAtATimeInArrivalOrder) {
    const auto channel = devices.OpenReadChannel(device.ReadInterface());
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
    const auto channel = devices.OpenReadChannel(device.ReadInterface());
    ASSERT_NE(channel, nullptr);
    Report buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(channel->Read(buffer, 50), ReadOutcome::TimedOut);
    EXPECT_TRUE(ReadEventClear());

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
    const auto channel = devices.OpenReadChannel(device.ReadInterface());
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
    EXPECT_TRUE(ReadEventClear());
    Report untouched;
    untouched.fill(0xEE);
    EXPECT_EQ(buffer, untouched);
}

// A device whose reports are longer than the caller's buffer: the channel reads whole reports
// into its own buffer and copies only what fits.
TEST_F(Win32HidChannelTest, LongReportIsClippedToTheCallersBuffer) {
    UniqueFile file(CreateFileA(device.ReadInterface().path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(file);
    Win32HidReadChannel channel(std::move(file), 80);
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
        std::size_t reportLength;  // the channel's input report length (0: unknown)
        std::size_t sent;          // the report the device sends
        std::size_t buffer;        // the caller's span
        std::size_t delivered;
    };
    const Case cases[] = {
        {"whole report", 65, 65, 65, 65},
        {"short report", 65, 9, 65, 9},
        {"short report, length unknown", 0, 9, 65, 9},
        {"clipped to the buffer", 80, 80, 65, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeDevice pipe;
        UniqueFile file(CreateFileA(pipe.ReadInterface().path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                    nullptr));
        ASSERT_TRUE(file);
        Win32HidReadChannel channel(std::move(file), c.reportLength);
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
        ProgrammerLink.readHandle = devices.OpenReadChannel(device.ReadInterface());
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
    EXPECT_TRUE(ReadEventClear());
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
