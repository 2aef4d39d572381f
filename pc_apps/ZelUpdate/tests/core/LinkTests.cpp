// Discovery and the report exchange on their own, against emulated devices.
#include "ScenarioFixture.h"

#include <memory>
#include <tuple>
#include <vector>

#include "link/ProgrammerLink.h"
#include "link/Reports.h"
#include "platform/SelectedHidDevices.h"

namespace zel::testing {
namespace {

using Discovery = Scenario;

TEST_F(Discovery, FindsNothingWhenNothingIsPresent) {
    EXPECT_FALSE(FindProgrammer());
    EXPECT_EQ(ProgrammerLink.writeHandle, nullptr);
    EXPECT_EQ(ProgrammerLink.readHandle, nullptr);
    EXPECT_FALSE(ProgrammerLink.readEvent.exists);
}

TEST_F(Discovery, PassesOverEveryOtherInterface) {
    devices.AddOtherDevice({}, {.opens = false});                                    // held exclusively
    devices.AddOtherDevice({.vendorId = PROGRAMMER_VENDOR_ID, .productId = 0x0001,
                                                      .inputReportLength = 65, .outputReportLength = 65});
    devices.AddOtherDevice({.vendorId = 0x0001, .productId = PROGRAMMER_PRODUCT_ID});  // other vendor
    devices.AddProgrammer({}, {.attributesReadable = false});
    devices.AddProgrammer({}, {.capsReadable = false});
    devices.AddProgrammer({}, {.readChannelOpens = false});
    const auto programmer = devices.AddProgrammer();
    const auto second = devices.AddProgrammer();

    ASSERT_TRUE(FindProgrammer());
    EXPECT_EQ(devices.OpenWriteChannelCount(programmer), 1u);
    EXPECT_EQ(devices.OpenReadChannelCount(programmer), 1u);
    EXPECT_EQ(devices.OpenWriteChannelCount(second), 0u);  // never looked at
    for (sim::EmulatedHidDevices::DeviceId id = 0; id < programmer; ++id) {
        EXPECT_EQ(devices.OpenWriteChannelCount(id), 0u) << id;
        EXPECT_EQ(devices.OpenReadChannelCount(id), 0u) << id;
    }
    EXPECT_EQ(ProgrammerLink.inputReportLength, 65);
    EXPECT_EQ(ProgrammerLink.outputReportLength, 65);
}

TEST_F(Discovery, RediscoveryReplacesTheChannels) {
    const auto programmer = AddProgrammer();
    ASSERT_TRUE(FindProgrammer());
    ASSERT_TRUE(FindProgrammer());
    EXPECT_EQ(devices.OpenWriteChannelCount(programmer), 1u);
    EXPECT_EQ(devices.OpenReadChannelCount(programmer), 1u);

    devices.Unplug(programmer);
    EXPECT_FALSE(FindProgrammer());
    EXPECT_EQ(ProgrammerLink.writeHandle, nullptr);
    EXPECT_EQ(ProgrammerLink.readHandle, nullptr);
    EXPECT_TRUE(ProgrammerLink.readEvent.exists);  // the event stays for the rest of the run
}

// The same device: the same serial number and port, and, unless the port is known, the same path.
TEST(SameDevice, SerialPortAndPathWhereThePortIsUnknown) {
    using Info = platform::HidInterfaceInfo;
    const std::vector<std::tuple<Info, Info, bool>> cases = {
        {{"n1", "SN-A", "usb-1"}, {"n2", "SN-A", "usb-1"}, true},  // plugged in again: a new node
        {{"n1", "", "usb-1"}, {"n2", "", "usb-1"}, true},          // no serial: the port tells
        {{"n1", "SN-A", "usb-1"}, {"n1", "SN-B", "usb-1"}, false},
        {{"n1", "SN-A", "usb-1"}, {"n1", "SN-A", "usb-2"}, false},
        {{"n1", "SN-A", "usb-1"}, {"n1", "SN-A", ""}, false},      // the port known on one side only
        {{"n1", "SN-A", ""}, {"n1", "SN-A", ""}, true},
        {{"n1", "SN-A", ""}, {"n2", "SN-A", ""}, false},           // a shared serial, no port
        {{"n1", "", ""}, {"n1", "", ""}, true},                    // nothing but the path
        {{"n1", "", ""}, {"n2", "", ""}, false},
        {{"n1", "", ""}, {"n1", "SN-A", ""}, false},
        {{"n1", "", ""}, {"n1", "", "usb-1"}, false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(platform::SameDevice(a, b), same) << a.path << " " << a.serialNumber << " " << a.portPath << " / "
                                                    << b.path << " " << b.serialNumber << " " << b.portPath;
        EXPECT_EQ(platform::SameDevice(b, a), same) << "not symmetric";
    }
}

// A rediscovery tries the interface whose lock the run holds before the system's order: here
// another interface of the same device (its serial number and port) is plugged in ahead of it.
// Once the lock is let go, the order counts again.
TEST_F(Discovery, TriesTheInterfaceWhoseLockItHoldsFirst) {
    const auto ahead = devices.AddProgrammer({}, {}, {"SN-A", "usb-1"});
    devices.Unplug(ahead);
    const auto held = devices.AddProgrammer({}, {}, {"SN-A", "usb-1"});
    ASSERT_TRUE(FindProgrammer());
    const platform::HidInterfaceInfo found = ProgrammerLink.programmerInterface;
    ASSERT_EQ(found.path, sim::EmulatedHidDevices::PathOf(held));
    devices.Replug(ahead);

    ASSERT_TRUE(FindProgrammer());
    EXPECT_EQ(ProgrammerLink.programmerInterface.path, found.path);
    ASSERT_TRUE(FindProgrammer(&found));
    EXPECT_EQ(ProgrammerLink.programmerInterface.path, found.path);
    EXPECT_EQ(devices.OpenWriteChannelCount(ahead), 0u);
    EXPECT_FALSE(devices.IsLocked(ahead));

    ReleaseProgrammerLock();
    ASSERT_TRUE(FindProgrammer(&found));
    EXPECT_EQ(ProgrammerLink.programmerInterface.path, sim::EmulatedHidDevices::PathOf(ahead));
}

// lockRefused tells a discovery that found nothing because the programmer is busy (another
// holder has its lock) from one that found nothing there; a discovery that found one clears it.
TEST_F(Discovery, LockRefusedOnlyWhenNothingWasFoundForALock) {
    const auto a = devices.AddProgrammer({}, {}, {"SN-A", "usb-1"});
    devices.AddProgrammer({}, {}, {"SN-B", "usb-2"});
    const std::unique_ptr<sim::EmulatedHidDevices> otherProcess = devices.AnotherProcess();
    const platform::HidInterfaceInfo infoOfA = devices.ListInterfaces()[0];
    std::unique_ptr<platform::HidDeviceLock> lockOfA = otherProcess->TryLockDevice(infoOfA);
    ASSERT_NE(lockOfA, nullptr);

    ASSERT_TRUE(FindProgrammer());  // B, past A
    EXPECT_FALSE(ProgrammerLink.lockRefused);
    EXPECT_FALSE(FindProgrammer(&infoOfA));  // only A: busy
    EXPECT_TRUE(ProgrammerLink.lockRefused);
    ReleaseProgrammerLock();  // leaves it
    EXPECT_TRUE(ProgrammerLink.lockRefused);
    devices.Unplug(a);
    EXPECT_FALSE(FindProgrammer(&infoOfA));  // only A: gone
    EXPECT_FALSE(ProgrammerLink.lockRefused);
}

class Exchange : public Scenario {
protected:
    void SetUp() override {
        emu::ProgrammerSetup setup;
        setup.faults = faults;
        id = AddProgrammer(setup);
        ProgrammerLink.linkUp = FindProgrammer();
        ASSERT_TRUE(ProgrammerLink.linkUp);
    }
    void Send(std::int32_t code) {
        BuildCommandReport(code, 0, 0);
        SendReport();
    }
    emu::TimePoint Receive() {
        const emu::TimePoint start = clock.Now();
        ReceiveReport();
        return clock.Now() - start;
    }
    bool LinkDown() const {
        return !ProgrammerLink.linkUp && ProgrammerLink.writeHandle == nullptr && ProgrammerLink.readHandle == nullptr;
    }

    emu::ProgrammerFaults faults;
    sim::EmulatedHidDevices::DeviceId id = 0;
};

TEST_F(Exchange, QueuedAnswerIsDeliveredAtOnce) {
    Send(CMD_GET_VERSION);
    clock.Advance(10ms);  // the answer is waiting in the read channel
    EXPECT_EQ(Receive(), 0ms);
    EXPECT_TRUE(ProgrammerLink.linkUp);
    EXPECT_EQ(InputReport[7], 'F');  // the default firmware text
    EXPECT_FALSE(ProgrammerLink.readEvent.signalled);
}

TEST_F(Exchange, NoAnswerTakesTheLinkDownAfterOneSecond) {
    InputReport.fill(0x5C);
    Send(CMD_GET_VERSION);
    ReceiveReport();  // the answer
    const ReportBuffer before = InputReport;
    EXPECT_EQ(Receive(), 1000ms);  // nothing more comes
    EXPECT_TRUE(LinkDown());
    EXPECT_EQ(InputReport, before);
    EXPECT_FALSE(ProgrammerLink.readEvent.signalled);
    EXPECT_EQ(devices.OpenReadChannelCount(id), 0u);
    EXPECT_EQ(devices.OpenWriteChannelCount(id), 0u);

    // A link that is down stays down: the write fails at once, the read waits its second.
    const emu::TimePoint start = clock.Now();
    Send(CMD_GET_VERSION);
    EXPECT_EQ(clock.Now(), start);
    EXPECT_EQ(Receive(), 1000ms);
    EXPECT_TRUE(LinkDown());
    EXPECT_EQ(InputReport, before);
}

class UnplugWhileWaiting : public Exchange {
protected:
    UnplugWhileWaiting() {
        faults.silentFromInputReport = 1;
        faults.unplugAtTime = 500ms;
    }
};

TEST_F(UnplugWhileWaiting, ReadEndsInAnErrorAndTheLinkLastsUntilTheNextRead) {
    InputReport.fill(0x3E);
    Send(CMD_GET_VERSION);
    ReceiveReport();
    EXPECT_EQ(clock.Now(), 500ms);  // the waiting read ends with an error when the cable goes
    EXPECT_TRUE(ProgrammerLink.linkUp);
    EXPECT_EQ(InputReport[7], 0x3E);
    EXPECT_EQ(Receive(), 1000ms);  // the next read cannot start and waits out its second
    EXPECT_TRUE(LinkDown());
}

TEST_F(Exchange, FailedWriteClosesBothChannels) {
    devices.Unplug(id);
    const ReportBuffer sent = (BuildCommandReport(CMD_READ_CONTENTS, 0, 0), OutputReport);
    SendReport();
    EXPECT_TRUE(LinkDown());
    EXPECT_EQ(OutputReport, sent);
    // The first receive of the run finds the event still set and returns at once.
    EXPECT_EQ(Receive(), 0ms);
    EXPECT_TRUE(LinkDown());
}

TEST_F(Exchange, AnswersOfAnEarlierChannelNeverArrive) {
    Send(CMD_GET_VERSION);
    clock.Advance(50ms);  // the answer is queued on this read channel
    ASSERT_TRUE(FindProgrammer());
    InputReport.fill(0x77);
    EXPECT_EQ(Receive(), 1000ms);  // the new channel starts empty: nothing to read
    EXPECT_EQ(InputReport[1], 0x77);
}

}  // namespace
}  // namespace zel::testing
