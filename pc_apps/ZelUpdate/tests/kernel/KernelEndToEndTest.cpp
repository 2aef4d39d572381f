// The utility through a real kernel's HID stack: zel::theApp on HidrawDevices against the
// emulated programmer plugged in through /dev/uhid, with a real-time headless window and a
// scripted user. Runs as root in a guest that has loaded hid, hid-generic and uhid
// (tools/test.d/40-kernel-e2e.sh); everything waits in real time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ZelUpdateApp.h"
#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/linux/UhidProgrammer.h"
#include "platform/headless/HeadlessWindowHost.h"
#include "res/resource.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using platform::ReadOutcome;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNodeTimeoutMs = 2000;
// The hidraw queue of one open file: 64 slots, one kept free.
constexpr std::uint64_t kHostQueueReports = 63;

// HidrawDevices with a count of the reports its read channels delivered. With the programmer's
// own count of reports sent, the difference at each delivery is what waited in the kernel's
// queue for the reader: the backlog.
// Its writes return once the programmer has taken the report, as a write to a USB device does
// (usbhid completes it with the interrupt transfer). uhid instead queues it and returns at once,
// and drops output events past about 31 when the programmer's thread is held up, which on a
// loaded machine cost a block now and then.
class CountingHidDevices final : public platform::HidDevices {
public:
    explicit CountingHidDevices(platform::HidDevices& inner) : m_inner(inner) {}

    const UhidProgrammer* programmer = nullptr;
    std::uint64_t delivered = 0;
    std::uint64_t peakBacklog = 0;

    std::vector<platform::HidInterfaceInfo> ListInterfaces() override { return m_inner.ListInterfaces(); }
    std::unique_ptr<platform::HidWriteChannel> OpenWriteChannel(const platform::HidInterfaceInfo& i) override {
        auto channel = m_inner.OpenWriteChannel(i);
        if (!channel) return nullptr;
        return std::make_unique<TakenWriteChannel>(*this, std::move(channel));
    }
    std::unique_ptr<platform::HidReadChannel> OpenReadChannel(const platform::HidInterfaceInfo& i) override {
        auto channel = m_inner.OpenReadChannel(i);
        if (!channel) return nullptr;
        return std::make_unique<Channel>(*this, std::move(channel));
    }
    std::unique_ptr<platform::HidDeviceLock> TryLockDevice(const platform::HidInterfaceInfo& i) override {
        return m_inner.TryLockDevice(i);
    }
    void Pause(std::uint32_t milliseconds) override { m_inner.Pause(milliseconds); }

private:
    class TakenWriteChannel final : public platform::HidWriteChannel {
    public:
        TakenWriteChannel(CountingHidDevices& owner, std::unique_ptr<platform::HidWriteChannel> inner)
            : m_owner(owner), m_inner(std::move(inner)) {}
        bool GetAttributes(platform::HidAttributes& attributes) override { return m_inner->GetAttributes(attributes); }
        bool GetCaps(platform::HidCaps& caps) override { return m_inner->GetCaps(caps); }
        bool Write(std::span<const std::uint8_t> report) override {
            const UhidProgrammer* programmer = m_owner.programmer;
            const std::uint64_t before = programmer ? programmer->OutputReportsTaken() : 0;
            if (!m_inner->Write(report)) return false;
            const auto until = std::chrono::steady_clock::now() + 1s;
            while (programmer && programmer->Present() && programmer->OutputReportsTaken() == before &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(50us);
            return true;
        }

    private:
        CountingHidDevices& m_owner;
        std::unique_ptr<platform::HidWriteChannel> m_inner;
    };

    class Channel final : public platform::HidReadChannel {
    public:
        Channel(CountingHidDevices& owner, std::unique_ptr<platform::HidReadChannel> inner)
            : m_owner(owner), m_inner(std::move(inner)) {}
        using platform::HidReadChannel::Read;
        ReadOutcome Read(std::span<std::uint8_t> report, std::uint32_t timeoutMs, std::size_t& delivered) override {
            const ReadOutcome outcome = m_inner->Read(report, timeoutMs, delivered);
            if (outcome == ReadOutcome::Delivered) {
                if (m_owner.programmer != nullptr) {
                    const std::uint64_t sent = m_owner.programmer->InputReportsSent();
                    m_owner.peakBacklog = std::max(m_owner.peakBacklog, sent - m_owner.delivered);
                }
                ++m_owner.delivered;
            }
            return outcome;
        }

    private:
        CountingHidDevices& m_owner;
        std::unique_ptr<platform::HidReadChannel> m_inner;
    };

    platform::HidDevices& m_inner;
};

class KernelEndToEnd : public ::testing::Test {
protected:
    KernelEndToEnd() {
        ResetProgrammerLink();
        ResetContentBuffers();
        AttachHidDevices(&devices);
    }
    ~KernelEndToEnd() override {
        ResetProgrammerLink();  // its channels go before the devices
        AttachHidDevices(nullptr);
    }

    // A programmer plugged in, its hidraw node present.
    std::unique_ptr<UhidProgrammer> PlugProgrammer(emu::ProgrammerSetup setup,
                                                   emu::Duration spacing = UhidProgrammer::kFullSpeedInterval) {
        auto programmer = std::make_unique<UhidProgrammer>(clock, std::move(setup), spacing);
        EXPECT_TRUE(programmer->Plug()) << programmer->Error();
        EXPECT_NE(programmer->WaitForHidrawNode(kNodeTimeoutMs), "") << "no hidraw node for the programmer";
        devices.programmer = programmer.get();
        devices.delivered = 0;
        devices.peakBacklog = 0;
        return programmer;
    }

    // One start of the utility, to its end; the script is set up on the new host first.
    template <typename Script>
    void RunUtility(Script script) {
        ResetProgrammerLink();
        ResetContentBuffers();
        host = std::make_unique<headless::HeadlessWindowHost>(clock);
        host->warningReadTime = 50ms;
        script(*host);
        AfxWinMain(theApp, *host);
        EXPECT_FALSE(host->Stuck()) << "the run came to a stop with nobody to end it";
    }

    // The user leaves with Exit once the status line reads `status`.
    static void ExitAt(headless::HeadlessWindowHost& h, const std::string& status) {
        h.When([&h, status] { return h.MainWindow() && h.MainWindow()->Text(IDC_STATUS) == status; },
               [&h] { h.ClickButton(IDC_BUTTON_EXIT); });
    }
    // The user presses Update once the status line reads `status`.
    static void UpdateAt(headless::HeadlessWindowHost& h, const std::string& status) {
        h.When(
            [&h, status] {
                const headless::Window* w = h.MainWindow();
                return w && w->Text(IDC_STATUS) == status && w->IsEnabled(IDC_BUTTON_UPDATE);
            },
            [&h] { h.ClickButton(IDC_BUTTON_UPDATE); });
    }

    std::vector<std::string> Warnings() const {
        std::vector<std::string> texts;
        for (const headless::Warning& w : host->Warnings()) texts.push_back(w.text);
        return texts;
    }
    std::vector<std::string> StatusLines() const {
        std::vector<std::string> lines;
        for (const headless::Event& e : host->Events())
            if (e.kind == headless::Event::Kind::TextChanged && e.control == IDC_STATUS &&
                e.templateId == IDD_ZELUPDATE_DIALOG)
                lines.push_back(e.text);
        return lines;
    }
    std::size_t CountLinesStartingWith(const std::string& prefix) const {
        const auto lines = StatusLines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::string MainText(int id) const { return host->MainWindow() ? host->MainWindow()->Text(id) : ""; }

    // Reports the programmer sent and the utility's read channels delivered: all of them, and
    // never more at once than the kernel keeps for a reader.
    void ExpectNoReportLost(const UhidProgrammer& programmer) const {
        EXPECT_EQ(devices.delivered, programmer.InputReportsSent());
        EXPECT_LT(devices.peakBacklog, kHostQueueReports);
        std::printf("[ backlog  ] %llu reports sent, %llu delivered, at most %llu waiting in the host's queue\n",
                    static_cast<unsigned long long>(programmer.InputReportsSent()),
                    static_cast<unsigned long long>(devices.delivered),
                    static_cast<unsigned long long>(devices.peakBacklog));
    }

    emu::RealClock clock;
    HidrawDevices hidraw;
    CountingHidDevices devices{hidraw};
    std::unique_ptr<headless::HeadlessWindowHost> host;
};

emu::ProgrammerSetup StartingAs(emu::StartState state, std::size_t changedRegion = 0) {
    emu::ProgrammerSetup setup;
    setup.start = state;
    setup.changedRegion = changedRegion;
    return setup;
}

// ---- The utility ------------------------------------------------------------------------------

TEST_F(KernelEndToEnd, StartUpReadsTheContentsBackAndShowsHowTheyStand) {
    auto programmer = PlugProgrammer(StartingAs(emu::StartState::Older, 1));
    RunUtility([](headless::HeadlessWindowHost& h) { ExitAt(h, "One or More Updates Available - Update Needed"); });

    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(CountLinesStartingWith("Retrieving Contents for Version Comparison ("), 96u);
    // Every block came through the kernel in place, report ID handling included.
    const ContentsBuffer held = programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Contents(); });
    EXPECT_TRUE(DeviceContents == held) << "the read-back differs from what the programmer holds";
    EXPECT_TRUE(programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Violations(); }).empty());
    ExpectNoReportLost(*programmer);
}

TEST_F(KernelEndToEnd, ACompleteUpdateWritesTheImagesByteForByte) {
    auto programmer = PlugProgrammer(StartingAs(emu::StartState::Blank));
    RunUtility([](headless::HeadlessWindowHost& h) {
        UpdateAt(h, "Programmer is Blank - Update Needed");
        ExitAt(h, "Update Complete");
    });

    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(CountLinesStartingWith("Updating Contents - Sending Update ("), 96u);
    EXPECT_EQ(CountLinesStartingWith("Retrieving Contents for Update Verification ("), 96u);
    const ContentsBuffer held = programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Contents(); });
    const auto firstDifference = std::mismatch(held.begin(), held.end(), UpdateContents.begin());
    EXPECT_EQ(firstDifference.first, held.end())
        << "the programmer holds another byte at offset " << (firstDifference.first - held.begin());
    EXPECT_TRUE(programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Violations(); }).empty());
    EXPECT_EQ(programmer->OutputReportsTaken(), 1u + 1u + 1u + CONTENT_BLOCK_COUNT + 1u);
    ExpectNoReportLost(*programmer);
}

TEST_F(KernelEndToEnd, UnpluggedDuringTheUpdateThenStartedAgain) {
    // Outputs: 1 version query, 2 read command, 3 write command, 4... the data reports. The
    // cable goes at block 700: region 0 written, region 1 half, region 2 erased.
    emu::ProgrammerSetup setup = StartingAs(emu::StartState::Older, 2);
    setup.faults.unplugAtOutputReport = 3 + 700 + 1;
    auto programmer = PlugProgrammer(setup);
    RunUtility([](headless::HeadlessWindowHost& h) { UpdateAt(h, "One or More Updates Available - Update Needed"); });
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Error Updating Contents!"});
    EXPECT_FALSE(programmer->Present());

    ASSERT_TRUE(programmer->Plug()) << programmer->Error();
    ASSERT_NE(programmer->WaitForHidrawNode(kNodeTimeoutMs), "");
    RunUtility([](headless::HeadlessWindowHost& h) { ExitAt(h, "Last Update was Interrupted - Update Needed"); });
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(MainText(IDC_CURRENT_CHARGER), "Interrupted");
}

TEST_F(KernelEndToEnd, AProgrammerThatNeverAnswersEndsInTheWarningAfterOneSecond) {
    emu::ProgrammerSetup setup = StartingAs(emu::StartState::Same);
    setup.faults.silentFromInputReport = 1;
    auto programmer = PlugProgrammer(setup);
    RunUtility([](headless::HeadlessWindowHost&) {});

    ASSERT_EQ(Warnings(), std::vector<std::string>{"Error Retrieving Contents!"});
    // The version query went unanswered too, then timer 150 started the read-back, whose read
    // command was not answered: the warning is that read's time-out.
    EXPECT_EQ(programmer->OutputReportsTaken(), 2u);
    const auto started = std::find_if(host->Events().begin(), host->Events().end(), [](const headless::Event& e) {
        return e.kind == headless::Event::Kind::TimerFired && e.detail == 150;
    });
    ASSERT_NE(started, host->Events().end());
    const auto waited = host->Warnings().front().opened - started->time;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 1500ms);
}

TEST_F(KernelEndToEnd, TheProgrammerIsFoundBehindOtherHidDevices) {
    // Created first, so listed first: a device of another maker, and one with the programmer's
    // vendor and another product.
    UhidDevice other;
    ASSERT_TRUE(other.Create({"other keyboard-like device", 0x046D, 0xC31C,
                              {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01,
                               0x81, 0x02, 0x95, 0x01, 0x09, 0x01, 0x91, 0x02, 0xC0}}))
        << other.Error();
    const auto descriptor = ProgrammerReportDescriptor();
    UhidDevice sibling;
    ASSERT_TRUE(sibling.Create({"sibling product", PROGRAMMER_VENDOR_ID, 0x5AE2, Bytes(descriptor.begin(), descriptor.end())}))
        << sibling.Error();
    const std::string otherNode = other.WaitForHidrawNode(kNodeTimeoutMs);
    const std::string siblingNode = sibling.WaitForHidrawNode(kNodeTimeoutMs);
    auto programmer = PlugProgrammer(StartingAs(emu::StartState::Same));
    const std::string programmerNode = programmer->WaitForHidrawNode(kNodeTimeoutMs);

    std::vector<std::string> listed;
    for (const auto& i : hidraw.ListInterfaces()) listed.push_back(i.path);
    const auto place = [&](const std::string& node) { return std::find(listed.begin(), listed.end(), node) - listed.begin(); };
    ASSERT_LT(place(programmerNode), static_cast<long>(listed.size()));
    EXPECT_LT(place(otherNode), place(programmerNode));
    EXPECT_LT(place(siblingNode), place(programmerNode));

    RunUtility([](headless::HeadlessWindowHost& h) { ExitAt(h, "Programmer is Up-to-Date - No Update Needed"); });
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(programmer->OutputReportsTaken(), 2u);  // version query and read command only
    ExpectNoReportLost(*programmer);
}

// Without the pacing the programmer sends faster than any reader is woken, and the kernel may
// drop reports before the channel's thread gets to them. Whatever it drops, the read-back never
// ends on blocks taken out of place: either every report came and the contents are right, or a
// block is missing and the last read runs into the warning.
TEST_F(KernelEndToEnd, AnUnpacedProgrammerNeverYieldsShiftedContents) {
    emu::ProgrammerSetup setup = StartingAs(emu::StartState::Same);
    setup.timing = emu::ProgrammerTiming::Instant();
    auto programmer = PlugProgrammer(setup, emu::Duration{0});
    RunUtility([](headless::HeadlessWindowHost& h) { ExitAt(h, "Programmer is Up-to-Date - No Update Needed"); });

    std::printf("[ unpaced  ] %llu reports sent, %llu delivered\n",
                static_cast<unsigned long long>(programmer->InputReportsSent()),
                static_cast<unsigned long long>(devices.delivered));
    if (Warnings().empty()) {
        EXPECT_EQ(devices.delivered, programmer->InputReportsSent());
        const ContentsBuffer held = programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Contents(); });
        EXPECT_TRUE(DeviceContents == held);
    } else {
        EXPECT_EQ(Warnings(), std::vector<std::string>{"Error Retrieving Contents!"});
        EXPECT_LT(devices.delivered, programmer->InputReportsSent());
    }
}

// The window thread held up for 2 s halfway through a transfer, the programmer going on at one
// report per millisecond: the read channel's thread takes the reports off the kernel's queue of
// 63 and holds them, and the update completes.
struct StallPoint {
    const char* name;
    const char* halfway;  // the status line at which the window thread stops
    bool readBack;        // the programmer streams during the stall
};

void PrintTo(const StallPoint& point, std::ostream* out) { *out << point.name; }

class KernelStall : public KernelEndToEnd, public ::testing::WithParamInterface<StallPoint> {};

TEST_P(KernelStall, AWindowThreadHeldUpForTwoSecondsLosesNoReport) {
    const StallPoint& point = GetParam();
    auto programmer = PlugProgrammer(StartingAs(emu::StartState::Older, 1));
    bool stalled = false;
    RunUtility([&](headless::HeadlessWindowHost& h) {
        h.When([&h, &point] { return h.MainWindow() && h.MainWindow()->Text(IDC_STATUS) == point.halfway; },
               [&stalled] {
                   std::this_thread::sleep_for(2s);  // inside the window thread: no message is handled
                   stalled = true;
               });
        UpdateAt(h, "One or More Updates Available - Update Needed");
        ExitAt(h, "Update Complete");
    });

    ASSERT_TRUE(stalled);
    EXPECT_TRUE(Warnings().empty()) << Warnings().front();
    EXPECT_EQ(MainText(IDC_STATUS), "Update Complete");
    const ContentsBuffer held = programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Contents(); });
    const auto firstDifference = std::mismatch(held.begin(), held.end(), UpdateContents.begin());
    EXPECT_EQ(firstDifference.first, held.end())
        << "the programmer holds another byte at offset " << (firstDifference.first - held.begin());
    EXPECT_EQ(devices.delivered, programmer->InputReportsSent());
    EXPECT_EQ(programmer->OutputReportsTaken(), 1u + 1u + 1u + CONTENT_BLOCK_COUNT + 1u);
    const auto violations = programmer->Inspect([](const emu::EmulatedProgrammer& p) { return p.Violations(); });
    EXPECT_TRUE(violations.empty()) << violations.front();
    // A stall in a read-back left far more reports waiting than the kernel alone keeps.
    if (point.readBack) {
        EXPECT_GT(devices.peakBacklog, kHostQueueReports);
    }
    std::printf("[ stall    ] %s: %llu reports sent, %llu delivered, at most %llu waiting\n", point.name,
                static_cast<unsigned long long>(programmer->InputReportsSent()),
                static_cast<unsigned long long>(devices.delivered),
                static_cast<unsigned long long>(devices.peakBacklog));
}

INSTANTIATE_TEST_SUITE_P(
    Halfway, KernelStall,
    ::testing::Values(StallPoint{"StartUpReadBack", "Retrieving Contents for Version Comparison (50%)...", true},
                      StallPoint{"Sending", "Updating Contents - Sending Update (50%)...", false},
                      StallPoint{"Verification", "Retrieving Contents for Update Verification (50%)...", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The backend on the kernel's own behaviour -----------------------------------------------

class HidrawOnTheKernel : public ::testing::Test {
protected:
    std::string Plug(UhidDevice& device, Bytes descriptor) {
        EXPECT_TRUE(device.Create({"hidraw probe", 0x1234, 0x5678, std::move(descriptor)})) << device.Error();
        return device.WaitForHidrawNode(kNodeTimeoutMs);
    }
    HidrawDevices hidraw;
};

TEST_F(HidrawOnTheKernel, IdentityLengthsAndReportLayoutsOfBothKindsOfDevice) {
    struct Case {
        const char* name;
        Bytes descriptor;
        platform::HidCaps caps;
        Bytes sent;      // what the device sends
        Bytes received;  // what the caller's 65-byte buffer starts with
    };
    const auto programmer = ProgrammerReportDescriptor();
    Bytes block(64);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    Bytes withId = block;
    withId.insert(withId.begin(), 0);
    const std::vector<Case> cases = {
        {"no report IDs", Bytes(programmer.begin(), programmer.end()), {65, 65}, block, withId},
        {"numbered reports",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02,
          0x85, 0x02, 0x95, 0x10, 0x09, 0x01, 0x91, 0x02, 0xC0},
         {9, 17},
         {1, 10, 11, 12, 13, 14, 15, 16, 17},
         {1, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UhidDevice device;
        const std::string node = Plug(device, c.descriptor);
        ASSERT_NE(node, "");
        auto write = hidraw.OpenWriteChannel({node});
        auto read = hidraw.OpenReadChannel({node});
        ASSERT_TRUE(write && read);
        platform::HidAttributes attributes;
        ASSERT_TRUE(write->GetAttributes(attributes));
        EXPECT_EQ(attributes.vendorId, 0x1234);
        EXPECT_EQ(attributes.productId, 0x5678);
        platform::HidCaps caps;
        ASSERT_TRUE(write->GetCaps(caps));
        EXPECT_EQ(caps.inputReportByteLength, c.caps.inputReportByteLength);
        EXPECT_EQ(caps.outputReportByteLength, c.caps.outputReportByteLength);

        ASSERT_TRUE(device.SendInput(c.sent));
        std::array<std::uint8_t, 65> buffer;
        buffer.fill(0xEE);
        ASSERT_EQ(read->Read(buffer, 1000), ReadOutcome::Delivered);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.received.size()), c.received);
        EXPECT_TRUE(std::all_of(buffer.begin() + c.received.size(), buffer.end(), [](auto b) { return b == 0xEE; }));
    }
}

// What the emulated hidraw queue models (sim::ReadQueueModel::Hidraw): a file nobody reads
// keeps the 63 oldest reports, and each newer one is lost.
TEST_F(HidrawOnTheKernel, TheKernelKeepsSixtyThreeReportsPerFileAndDropsTheNewerOnes) {
    UhidDevice device;
    const auto descriptor = ProgrammerReportDescriptor();
    const std::string node = Plug(device, Bytes(descriptor.begin(), descriptor.end()));
    ASSERT_NE(node, "");
    const UniqueFd file(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(file);
    for (unsigned k = 0; k < 100; ++k) ASSERT_TRUE(device.SendInput(Bytes(64, static_cast<std::uint8_t>(k))));

    std::array<std::uint8_t, 64> buffer{};
    unsigned kept = 0;
    while (::read(file.Get(), buffer.data(), buffer.size()) == 64) {
        EXPECT_EQ(buffer[0], kept) << "out of order";
        ++kept;
    }
    EXPECT_EQ(kept, kHostQueueReports);
}

// The read channel's own thread empties that queue as reports come at a full-speed device's
// pace, so a reader that takes nothing for 300 ms still gets every report.
TEST_F(HidrawOnTheKernel, TheReadChannelTakesEveryReportOffTheKernelsQueue) {
    UhidDevice device;
    const auto descriptor = ProgrammerReportDescriptor();
    const std::string node = Plug(device, Bytes(descriptor.begin(), descriptor.end()));
    ASSERT_NE(node, "");
    auto read = hidraw.OpenReadChannel({node});
    ASSERT_TRUE(read);
    constexpr unsigned kReports = 300;
    for (unsigned k = 0; k < kReports; ++k) {
        ASSERT_TRUE(device.SendInput(Bytes(64, static_cast<std::uint8_t>(k))));
        std::this_thread::sleep_for(UhidProgrammer::kFullSpeedInterval);
    }

    std::array<std::uint8_t, 65> buffer{};
    unsigned delivered = 0;
    while (read->Read(buffer, 0) == ReadOutcome::Delivered) {
        EXPECT_EQ(buffer[1], static_cast<std::uint8_t>(delivered)) << "out of order";
        ++delivered;
    }
    EXPECT_EQ(delivered, kReports);
    // A channel opened now starts with nothing queued.
    ASSERT_TRUE(device.SendInput(Bytes(64, 200)));
    auto fresh = hidraw.OpenReadChannel({node});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Read(buffer, 0), ReadOutcome::TimedOut);
}

TEST_F(HidrawOnTheKernel, AVanishingDeviceFailsTheWaitingReadThenRejectsAndRefusesWrites) {
    UhidDevice device;
    const auto descriptor = ProgrammerReportDescriptor();
    const std::string node = Plug(device, Bytes(descriptor.begin(), descriptor.end()));
    ASSERT_NE(node, "");
    auto write = hidraw.OpenWriteChannel({node});
    auto read = hidraw.OpenReadChannel({node});
    ASSERT_TRUE(write && read);

    // The cable goes while the read waits.
    std::thread cable([&] {
        std::this_thread::sleep_for(100ms);
        device.Destroy();
    });
    std::array<std::uint8_t, 65> buffer;
    buffer.fill(0xEE);
    const ReadOutcome waiting = read->Read(buffer, 5000);
    cable.join();
    EXPECT_EQ(waiting, ReadOutcome::Failed);
    EXPECT_EQ(read->Read(buffer, 5000), ReadOutcome::Rejected);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));
    EXPECT_FALSE(write->Write(buffer));
    EXPECT_EQ(hidraw.OpenWriteChannel({node}), nullptr);
}

}  // namespace
}  // namespace zel
