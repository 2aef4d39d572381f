// Two programmers behind /dev/uhid, through a real kernel's HID stack: which one each run works
// on, and that no run disturbs a transfer another of our processes has under way.
// - The window program (zel::theApp on HidrawDevices, a real-time simulated window, a scripted
//   user): its update writes the programmer it read or none, even when another holder has taken
//   the one it read and the other programmer is free; its verification reads back the
//   programmer it wrote or none, whichever node the other programmer has.
// - zelupdate-cli as child processes next to this test program: an update of A while `list` and
//   `status` of B run beside it; A's traffic holds the update's reports and nothing else.
// Runs as root in the guest of tools/test.d/40-kernel-e2e.sh, in real time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliChild.h"

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "link/Reports.h"
#include "platform/headless/HeadlessWindowHost.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/linux/UhidProgrammer.h"
#include "res/resource.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using kernel_tests::CliChild;
using kernel_tests::JsonEvents;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNodeTimeoutMs = 2000;
// Output reports of an update run, counted from 1: the version query, the read command, the
// write command, the 1536 data reports (the last is 1539), the verification's read command.
constexpr std::uint64_t kLastDataReport = 3 + CONTENT_BLOCK_COUNT;

constexpr const char* kSerialA = "QFP-0001";
constexpr const char* kSerialB = "QFP-0002";

ContentsBuffer CarriedImages() {
    ContentsBuffer images{};
    DecodeImageTexts(images);
    return images;
}

bool HoldsImages(const UhidProgrammer& programmer) {
    const ContentsBuffer images = CarriedImages();
    return programmer.Inspect([&](const emu::EmulatedProgrammer& model) { return model.Contents() == images; });
}

std::unique_ptr<UhidProgrammer> Plug(emu::Clock& clock, emu::ProgrammerSetup setup, const char* serial, const char* phys) {
    setup.firmwareText = std::string("FP V2.31 ") + serial;
    auto programmer = std::make_unique<UhidProgrammer>(clock, std::move(setup));
    programmer->SetUsbIdentity(serial, phys);
    EXPECT_TRUE(programmer->Plug()) << programmer->Error();
    EXPECT_NE(programmer->WaitForHidrawNode(kNodeTimeoutMs), "") << "no hidraw node for " << serial;
    return programmer;
}

emu::ProgrammerSetup Holding(emu::StartState start) {
    emu::ProgrammerSetup setup;
    setup.start = start;
    return setup;
}

// Waits (real time, at most `limit`) until `condition` holds.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// ---- The window program ----------------------------------------------------------------------

struct WrittenLeaves {
    const char* name;
    bool otherFirst;           // the other programmer is plugged in during the update, ahead in the node order
    const char* comesBackAs;   // the written one comes back under this serial number; null: it stays away
};
void PrintTo(const WrittenLeaves& c, std::ostream* os) { *os << c.name; }

class WindowOnHidraw : public ::testing::Test {
protected:
    // The device threads (started from this thread and the hands' thread, which inherit its
    // policy) keep ahead of the window, as hardware would; the window itself then runs as an
    // ordinary thread, as the utility would (UtilityAsAnOrdinaryThread).
    kernel_tests::DeviceThreadsAhead deviceThreadsAhead;

    static void UtilityAsAnOrdinaryThread() {
        const sched_param ordinary{};
        EXPECT_EQ(::sched_setscheduler(0, SCHED_OTHER, &ordinary), 0);
    }

    WindowOnHidraw() {
        ResetProgrammerLink();
        ResetContentBuffers();
        AttachHidDevices(&hidraw);
    }
    ~WindowOnHidraw() override {
        ResetProgrammerLink();
        AttachHidDevices(nullptr);
    }

    emu::RealClock clock;
    HidrawDevices hidraw;
};

class WindowVerification : public WindowOnHidraw, public ::testing::WithParamInterface<WrittenLeaves> {};

// A stores block 700 wrongly, never acknowledges the write and leaves the bus while the utility
// waits for that answer; B holds exactly the carried images. The verification must not read B
// in A's place, whether B's node comes before A's or after it, and whether A comes back under
// another serial number or not at all: the run never ends "Update Complete".
TEST_P(WindowVerification, NeverVouchesForAProgrammerThatWasNotWritten) {
    const WrittenLeaves& c = GetParam();
    emu::ProgrammerSetup written = Holding(emu::StartState::Older);
    written.faults.corruptStoredBlock = 700;
    written.faults.withholdWriteAnswer = true;  // the utility waits for the answer while A leaves
    std::unique_ptr<UhidProgrammer> b;
    std::unique_ptr<UhidProgrammer> a;
    if (c.otherFirst) {
        // B takes the first node, A the second; B goes, and comes back into the first node while
        // A is being written.
        b = Plug(clock, Holding(emu::StartState::Same), kSerialB, "usb-zel-2/input0");
        a = Plug(clock, written, kSerialA, "usb-zel-1/input0");
        b->Unplug();
    } else {
        a = Plug(clock, written, kSerialA, "usb-zel-1/input0");
        b = Plug(clock, Holding(emu::StartState::Same), kSerialB, "usb-zel-2/input0");
    }

    std::atomic<bool> done{false};
    std::thread hands([&] {
        if (c.otherFirst) {
            if (!WaitFor([&] { return done || a->OutputReportsTaken() >= 200; }) || done) return;
            EXPECT_TRUE(b->Plug()) << b->Error();
        }
        // The blocks are sent (uhid may have dropped one on the way to A) and the utility waits
        // for the answer A withholds: A has taken nothing for 100 ms.
        std::uint64_t taken = 0;
        auto quietSince = std::chrono::steady_clock::now();
        const bool waiting = WaitFor([&] {
            const std::uint64_t now = a->OutputReportsTaken();
            if (now != taken) {
                taken = now;
                quietSince = std::chrono::steady_clock::now();
            }
            return done || (taken + 16 >= kLastDataReport && std::chrono::steady_clock::now() - quietSince > 100ms);
        });
        if (!waiting || done) return;
        a->Unplug();
        if (c.comesBackAs != nullptr) {
            a->SetUsbIdentity(c.comesBackAs, "usb-zel-1/input0");
            EXPECT_TRUE(a->Plug()) << a->Error();
        }
    });

    UtilityAsAnOrdinaryThread();
    headless::HeadlessWindowHost host(clock);
    host.warningReadTime = 50ms;
    host.When(
        [&] {
            const headless::Window* w = host.MainWindow();
            return w && w->Text(IDC_STATUS) == "One or More Updates Available - Update Needed" &&
                   w->IsEnabled(IDC_BUTTON_UPDATE);
        },
        [&] { host.ClickButton(IDC_BUTTON_UPDATE); });
    host.When([&] { return host.MainWindow() && host.MainWindow()->Text(IDC_STATUS).rfind("Update ", 0) == 0; },
              [&] { host.ClickButton(IDC_BUTTON_EXIT); });
    AfxWinMain(theApp, host);
    done = true;
    hands.join();

    ASSERT_FALSE(host.Stuck());
    ASSERT_TRUE(b->Present());
    std::vector<std::string> warnings;
    for (const headless::Warning& w : host.Warnings()) warnings.push_back(w.text);
    EXPECT_EQ(warnings, std::vector<std::string>{"Error Retrieving Contents!"});
    ASSERT_NE(host.MainWindow(), nullptr);
    EXPECT_NE(host.MainWindow()->Text(IDC_STATUS), "Update Complete");
    EXPECT_EQ(b->OutputReportsTaken(), 0u) << "the other programmer was sent something";
    EXPECT_LE(a->OutputReportsTaken(), kLastDataReport);
    EXPECT_GE(a->OutputReportsTaken() + 16, kLastDataReport);
    EXPECT_FALSE(HoldsImages(*a));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowVerification,
    ::testing::Values(WrittenLeaves{"WrittenFirstStaysAway", false, nullptr},
                      WrittenLeaves{"OtherFirstStaysAway", true, nullptr},
                      WrittenLeaves{"WrittenFirstBackUnderAnotherSerial", false, "QFP-0003"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window reads A (the first node); before Update is pressed, another holder takes A's lock
// (a lock of its own from this test program: a second flock on the node, as another of our
// processes would hold it). The update's start takes A or none: it fails, and B, free and listed
// after A, is sent nothing.
TEST_F(WindowOnHidraw, TheUpdateWritesTheProgrammerItReadOrNone) {
    const auto a = Plug(clock, Holding(emu::StartState::Older), kSerialA, "usb-zel-1/input0");
    const auto b = Plug(clock, Holding(emu::StartState::Older), kSerialB, "usb-zel-2/input0");
    std::vector<platform::HidInterfaceInfo> listed = hidraw.ListInterfaces();
    std::erase_if(listed, [](const platform::HidInterfaceInfo& info) {
        return info.serialNumber != kSerialA && info.serialNumber != kSerialB;
    });
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[0].serialNumber, kSerialA) << "A is meant to be listed first, and so read";

    UtilityAsAnOrdinaryThread();
    std::unique_ptr<platform::HidDeviceLock> lockOfA;
    headless::HeadlessWindowHost host(clock);
    host.warningReadTime = 50ms;
    host.When(
        [&] {
            const headless::Window* w = host.MainWindow();
            return w && w->Text(IDC_STATUS) == "One or More Updates Available - Update Needed" &&
                   w->IsEnabled(IDC_BUTTON_UPDATE);
        },
        [&] {
            lockOfA = hidraw.TryLockDevice(listed[0]);
            EXPECT_NE(lockOfA, nullptr) << "the window still holds A";
            host.ClickButton(IDC_BUTTON_UPDATE);
        });
    host.When([&] { return host.MainWindow() && host.MainWindow()->Text(IDC_STATUS).rfind("Update ", 0) == 0; },
              [&] { host.ClickButton(IDC_BUTTON_EXIT); });
    AfxWinMain(theApp, host);

    ASSERT_FALSE(host.Stuck());
    std::vector<std::string> warnings;
    for (const headless::Warning& w : host.Warnings()) warnings.push_back(w.text);
    EXPECT_EQ(warnings, std::vector<std::string>{"Error Updating Contents!"});
    EXPECT_TRUE(ProgrammerLink.lockRefused) << "A was busy, not gone";
    EXPECT_EQ(b->OutputReportsTaken(), 0u) << "the programmer that was not read was sent something";
    EXPECT_EQ(a->OutputReportsTaken(), 2u);  // the version query and the read command
    EXPECT_FALSE(HoldsImages(*a));
    EXPECT_FALSE(HoldsImages(*b));
}

// ---- zelupdate-cli, several processes at once ------------------------------------------------

class CliBesideAnUpdate : public ::testing::Test {
protected:
    kernel_tests::DeviceThreadsAhead deviceThreadsAhead;
    emu::RealClock clock;
};

// The reports an update run sends its programmer, in order, from the version query to the
// verification's read command.
std::vector<Bytes> UpdateRunReports() {
    const auto command = [](std::uint16_t code, std::uint32_t count) {
        BuildCommandReport(code, count, 0);
        return Bytes(OutputReport.begin(), OutputReport.end());
    };
    std::vector<Bytes> reports{command(CMD_GET_VERSION, 0), command(CMD_READ_CONTENTS, 0),
                               command(CMD_WRITE_CONTENTS, CONTENT_BLOCK_COUNT)};
    const ContentsBuffer images = CarriedImages();
    for (std::uint32_t b = 0; b < CONTENT_BLOCK_COUNT; ++b) {
        Bytes data(REPORT_BUFFER_SIZE, 0);
        std::copy_n(images.begin() + b * CONTENT_BLOCK_SIZE, CONTENT_BLOCK_SIZE, data.begin() + REPORT_BLOCK_OFFSET);
        reports.push_back(std::move(data));
    }
    reports.push_back(command(CMD_READ_CONTENTS, 0));
    return reports;
}

TEST_F(CliBesideAnUpdate, ListAndStatusOfTheOtherSendTheUpdatedProgrammerNothing) {
    const auto a = Plug(clock, Holding(emu::StartState::Older), kSerialA, "usb-zel-1/input0");
    const auto b = Plug(clock, Holding(emu::StartState::Blank), kSerialB, "usb-zel-2/input0");

    CliChild update({"update", "--device", kSerialA, "--yes", "--json"});
    // The blocks are on their way: A's lock is held from its run's first discovery on.
    ASSERT_TRUE(WaitFor([&] { return a->OutputReportsTaken() >= 3 + 64; })) << "the update did not start";
    // One after the other: each holds B's lock while it asks B, and would find B busy beside
    // the other.
    CliChild list({"list", "--json"});
    EXPECT_EQ(list.Wait(), 0) << list.Out();
    const std::uint64_t takenByAWhenListed = a->OutputReportsTaken();
    CliChild status({"status", "--device", kSerialB, "--json"});
    EXPECT_EQ(status.Wait(), 0) << status.Out();
    EXPECT_EQ(update.Wait(), 0) << update.Out();

    // The listing ran while A's transfer was under way and found A busy.
    EXPECT_LT(takenByAWhenListed, kLastDataReport + 1) << "the listing came after A's transfer";
    const Json programmers = Json::parse(list.Out())["programmers"];
    ASSERT_EQ(programmers.size(), 2u) << list.Out();
    for (const Json& entry : programmers) {
        const bool isA = entry["id"] == kSerialA;
        EXPECT_EQ(entry["busy"], isA) << entry.dump();
        EXPECT_EQ(entry["firmware"], isA ? "" : std::string("FP V2.31 ") + kSerialB) << entry.dump();
    }
    const std::vector<Json> statusResults = JsonEvents(status.Out(), "result");
    ASSERT_EQ(statusResults.size(), 1u) << status.Out();
    EXPECT_EQ(statusResults[0]["status"], "Programmer is Blank - Update Needed");

    const std::vector<Json> results = JsonEvents(update.Out(), "result");
    ASSERT_EQ(results.size(), 1u) << update.Out();
    EXPECT_EQ(results[0]["status"], "Update Complete");
    EXPECT_TRUE(HoldsImages(*a));
    EXPECT_FALSE(HoldsImages(*b));

    // A was sent the update run's reports, byte for byte, and not one report more.
    const std::vector<Bytes> expected = UpdateRunReports();
    const std::vector<Bytes> sent = a->Inspect([](const emu::EmulatedProgrammer& model) {
        std::vector<Bytes> outputs;
        for (const emu::TrafficEntry& entry : model.Traffic())
            if (entry.kind == emu::TrafficEntry::Kind::Output) outputs.push_back(entry.bytes);
        return outputs;
    });
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The last 64 bytes: what the programmer's own bytes are, whatever the transport did
        // with the report ID.
        ASSERT_GE(sent[i].size(), CONTENT_BLOCK_SIZE);
        EXPECT_TRUE(std::equal(sent[i].end() - CONTENT_BLOCK_SIZE, sent[i].end(), expected[i].end() - CONTENT_BLOCK_SIZE))
            << "output report " << (i + 1) << " is not the update run's";
    }
}

}  // namespace
}  // namespace zel
