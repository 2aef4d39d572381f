// Which programmer a run works on when more than one is plugged in: the update writes the
// programmer the read-back read or none, the verification reads back the programmer the update
// wrote or none, and a programmer another of our processes is working on (it holds the
// programmer's lock) is passed over and sent nothing. Also when the window holds a programmer's
// lock and when it lets it go.
#include "ScenarioFixture.h"

#include <map>

#include "content/Contents.h"
#include "link/ProgrammerLink.h"

namespace zel::testing {
namespace {

using DeviceId = sim::EmulatedHidDevices::DeviceId;

// Output reports of an update, counted from 1: the version query, the start-up read command,
// the write command, then the data reports; the last data report is output 1539.
constexpr std::size_t kLastDataReport = 1539;

ContentsBuffer CarriedImages() {
    ContentsBuffer images{};
    DecodeImageTexts(images);
    return images;
}

emu::ProgrammerSetup Holding(emu::StartState start) {
    emu::ProgrammerSetup setup;
    setup.start = start;
    return setup;
}

class TwoProgrammers : public Scenario {
protected:
    DeviceId Add(emu::StartState start, std::string serial, std::string port) {
        return Add(Holding(start), std::move(serial), std::move(port));
    }
    DeviceId Add(const emu::ProgrammerSetup& setup, std::string serial, std::string port) {
        return devices.AddProgrammer(setup, {}, {std::move(serial), std::move(port)});
    }
    std::size_t OutputCount(DeviceId id) {
        std::size_t outputs = 0;
        for (const emu::TrafficEntry& e : devices.Programmer(id).Traffic())
            outputs += e.kind == emu::TrafficEntry::Kind::Output;
        return outputs;
    }
    // Once `id` has taken its last data report, `action` runs half a millisecond later.
    void AfterTheLastDataReportTo(DeviceId id, std::function<void()> action) {
        host.When([this, id] { return OutputCount(id) == kLastDataReport; },
                  [this, action = std::move(action)] { host.After(std::chrono::microseconds{500}, action); });
    }
};

// The written programmer A stores a block wrongly and leaves the bus right after its last data
// report; B holds exactly the carried images. Whether B comes before A in the system's order or
// after it, the verification never reads B: its discovery takes A or nothing, and with A gone
// that is the read-back's not-found warning.
class VerificationOfTheWrittenProgrammer : public TwoProgrammers, public ::testing::WithParamInterface<bool> {};

TEST_P(VerificationOfTheWrittenProgrammer, NeverReadsAnotherProgrammerInstead) {
    const bool writtenFirst = GetParam();
    emu::ProgrammerSetup written = Holding(emu::StartState::Older);
    written.faults.corruptStoredBlock = 700;
    DeviceId a = 0;
    DeviceId b = 0;
    if (writtenFirst) {
        a = Add(written, "SN-A", "usb-1");
        b = Add(emu::StartState::Same, "SN-B", "usb-2");
    } else {
        // B is plugged in while A is being written, ahead of A in the system's order.
        b = Add(emu::StartState::Same, "SN-B", "usb-2");
        devices.Unplug(b);
        a = Add(written, "SN-A", "usb-1");
        host.When([this, a] { return OutputCount(a) >= 100; }, [this, b] { devices.Replug(b); });
    }
    ClickUpdateWhenReady();
    AfterTheLastDataReportTo(a, [this, a] { devices.Unplug(a); });
    Run();

    EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Error Retrieving Contents!"});
    EXPECT_TRUE(StatusLinesStartingWith("Update Complete").empty());
    ASSERT_TRUE(devices.IsPresent(b));
    EXPECT_TRUE(devices.Programmer(b).Traffic().empty()) << "the other programmer was sent something";
    EXPECT_EQ(OutputCount(a), kLastDataReport);
    EXPECT_NE(devices.Programmer(a).Contents(), CarriedImages());
}

INSTANTIATE_TEST_SUITE_P(BothOrders, VerificationOfTheWrittenProgrammer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WrittenFirst" : "OtherFirst"; });

// The written programmer leaves and an interface comes back at another path (here: another
// emulated device at the same port). With the same serial number and port it is the same
// programmer and is read back; with another serial number it is not, and nor is B.
struct Comeback {
    const char* name;
    const char* serial;
    bool verified;
};
void PrintTo(const Comeback& c, std::ostream* os) { *os << c.name; }

class WrittenProgrammerComesBack : public TwoProgrammers, public ::testing::WithParamInterface<Comeback> {};

TEST_P(WrittenProgrammerComesBack, IsReadBackOnlyAsTheSameDevice) {
    const Comeback& c = GetParam();
    const DeviceId a = Add(emu::StartState::Older, "SN-A", "usb-1");
    const DeviceId again = Add(emu::StartState::Same, c.serial, "usb-1");
    devices.Unplug(again);
    const DeviceId b = Add(emu::StartState::Same, "SN-B", "usb-2");
    ClickUpdateWhenReady();
    AfterTheLastDataReportTo(a, [this, a, again] {
        devices.Unplug(a);
        devices.Replug(again);
    });
    Run();

    EXPECT_TRUE(devices.Programmer(b).Traffic().empty());
    if (c.verified) {
        EXPECT_TRUE(WarningTexts().empty());
        EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
        EXPECT_FALSE(devices.Programmer(again).Traffic().empty());
    } else {
        EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Error Retrieving Contents!"});
        EXPECT_TRUE(devices.Programmer(again).Traffic().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenProgrammerComesBack,
                         ::testing::Values(Comeback{"SameSerialAndPort", "SN-A", true},
                                           Comeback{"AnotherSerial", "SN-X", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window has read A; just before Update is pressed, another of our processes takes A's lock,
// or A leaves, or it comes back under a new node at its port (another emulated device with A's
// serial number and port, listed after B). The update's start takes the programmer that was read
// or none: B, free and listed first, is sent nothing, whatever contents it holds.
enum class BeforeTheUpdate { TakenByAnotherProcess, Gone, BackUnderANewNode };
const char* NameOf(BeforeTheUpdate what) {
    switch (what) {
    case BeforeTheUpdate::TakenByAnotherProcess:
        return "TakenByAnotherProcess";
    case BeforeTheUpdate::Gone:
        return "Gone";
    case BeforeTheUpdate::BackUnderANewNode:
        return "BackUnderANewNode";
    }
    return "";
}
void PrintTo(BeforeTheUpdate what, std::ostream* os) { *os << NameOf(what); }

class UpdateOfTheProgrammerRead : public TwoProgrammers, public ::testing::WithParamInterface<BeforeTheUpdate> {};

TEST_P(UpdateOfTheProgrammerRead, StartsOnNoOtherProgrammer) {
    const BeforeTheUpdate what = GetParam();
    const DeviceId a = Add(emu::StartState::Older, "SN-A", "usb-1");
    const DeviceId b = Add(emu::StartState::Older, "SN-B", "usb-2");
    const DeviceId again = Add(emu::StartState::Older, "SN-A", "usb-1");
    devices.Unplug(again);
    const std::unique_ptr<sim::EmulatedHidDevices> otherProcess = devices.AnotherProcess();
    std::unique_ptr<platform::HidDeviceLock> lockOfA;
    ClickUpdateWhenReady([&] {
        switch (what) {
        case BeforeTheUpdate::TakenByAnotherProcess:
            lockOfA = otherProcess->TryLockDevice({sim::EmulatedHidDevices::PathOf(a)});
            ASSERT_NE(lockOfA, nullptr) << "the window still holds A";
            break;
        case BeforeTheUpdate::Gone:
            devices.Unplug(a);
            break;
        case BeforeTheUpdate::BackUnderANewNode:
            devices.Unplug(a);
            devices.Replug(again);
            break;
        }
    });
    Run();

    EXPECT_TRUE(devices.Programmer(b).Traffic().empty()) << "the programmer that was not read was sent something";
    EXPECT_EQ(OutputCount(a), 2u);  // the version query and the read command
    if (what == BeforeTheUpdate::BackUnderANewNode) {
        EXPECT_TRUE(WarningTexts().empty());
        EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
        EXPECT_EQ(devices.Programmer(again).Contents(), CarriedImages());
        EXPECT_EQ(OutputCount(again), kLastDataReport - 1);  // the write, the data, the verification's read
    } else {
        EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Error Updating Contents!"});
        EXPECT_TRUE(StatusLinesStartingWith("Update Complete").empty());
        EXPECT_NE(devices.Programmer(a).Contents(), CarriedImages());
        // Busy or gone, as the command line tells them apart after the run.
        EXPECT_EQ(ProgrammerLink.lockRefused, what == BeforeTheUpdate::TakenByAnotherProcess);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateOfTheProgrammerRead,
                         ::testing::Values(BeforeTheUpdate::TakenByAnotherProcess, BeforeTheUpdate::Gone,
                                           BeforeTheUpdate::BackUnderANewNode),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// Two programmers share a serial number and the system tells no port (Wine keeps no location
// paths; programmers fresh from a factory may share a serial). The written A stores a block
// wrongly; B holds exactly the images and is plugged in while A is written, ahead of A in the
// system's order. The verification reads A, not B.
TEST_F(TwoProgrammers, ASharedSerialWithoutAPortDoesNotMakeTheSameProgrammer) {
    emu::ProgrammerSetup written = Holding(emu::StartState::Older);
    written.faults.corruptStoredBlock = 700;
    const DeviceId b = Add(emu::StartState::Same, "SN-X", "");
    devices.Unplug(b);
    const DeviceId a = Add(written, "SN-X", "");
    host.When([this, a] { return OutputCount(a) >= 100; }, [this, b] { devices.Replug(b); });
    ClickUpdateWhenReady();
    Run();

    EXPECT_TRUE(WarningTexts().empty());
    EXPECT_EQ(Cell(IDC_STATUS), "Update Failed - Retry Update");
    ASSERT_TRUE(devices.IsPresent(b));
    EXPECT_TRUE(devices.Programmer(b).Traffic().empty()) << "the other programmer was read back";
    EXPECT_EQ(OutputCount(a), kLastDataReport + 1);  // and the verification's read command
}

// Another process of ours holds A's lock (a test holds it directly, on a second host over the
// same devices): the window passes A over as if it could not be opened and sends it nothing.
TEST_F(TwoProgrammers, AProgrammerAnotherProcessHoldsIsPassedOver) {
    const DeviceId a = Add(emu::StartState::Same, "SN-A", "usb-1");
    const DeviceId b = Add(emu::StartState::Older, "SN-B", "usb-2");
    const std::unique_ptr<sim::EmulatedHidDevices> otherProcess = devices.AnotherProcess();
    std::unique_ptr<platform::HidDeviceLock> lockOfA = otherProcess->TryLockDevice({sim::EmulatedHidDevices::PathOf(a)});
    ASSERT_NE(lockOfA, nullptr);
    // The lock is the device's: neither host can take it a second time.
    EXPECT_EQ(devices.TryLockDevice({sim::EmulatedHidDevices::PathOf(a)}), nullptr);
    EXPECT_EQ(otherProcess->TryLockDevice({sim::EmulatedHidDevices::PathOf(a)}), nullptr);

    ClickUpdateWhenReady();
    Run();
    EXPECT_TRUE(WarningTexts().empty());
    EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
    EXPECT_EQ(devices.Programmer(b).Contents(), CarriedImages());
    EXPECT_TRUE(devices.Programmer(a).Traffic().empty());
    EXPECT_TRUE(devices.IsLocked(a));
    EXPECT_FALSE(devices.IsLocked(b));
}

TEST_F(Scenario, TheOnlyProgrammerHeldByAnotherProcessIsNotFound) {
    const DeviceId a = AddProgrammer();
    std::unique_ptr<platform::HidDeviceLock> lockOfA =
        devices.AnotherProcess()->TryLockDevice({sim::EmulatedHidDevices::PathOf(a)});
    ASSERT_NE(lockOfA, nullptr);
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Programmer Not Found!"});
    EXPECT_TRUE(Programmer().Traffic().empty());
}

// The window holds the programmer's lock from the start-up discovery to the end of the first
// read-back, and from the update's start to its finish after the verification; not while it
// waits for the user.
TEST_F(Scenario, HoldsTheLockForEachTransferAndNotBetween) {
    const DeviceId id = AddProgrammer(Holding(emu::StartState::Older));
    std::map<std::string, bool> locked;
    const auto recordWhen = [&](const std::string& moment, std::function<bool()> condition) {
        host.When(std::move(condition), [&, moment] { locked[moment] = devices.IsLocked(id); });
    };
    const auto statusStarts = [&](std::string prefix) {
        return [this, prefix] { return host.MainWindow() != nullptr && Cell(IDC_STATUS).rfind(prefix, 0) == 0; };
    };
    // Between the firmware query and the first read-back (timer 150, due 5 ms after the
    // initialisation): only the version query has been sent.
    std::size_t sentBeforeTheFirstReadback = 0;
    host.After(std::chrono::milliseconds{1}, [&] {
        locked["before the first read-back"] = devices.IsLocked(id);
        sentBeforeTheFirstReadback = Outputs().size();
    });
    recordWhen("reading", statusStarts("Retrieving Contents for Version Comparison ("));
    recordWhen("waiting for the user", statusStarts("One or More Updates Available"));
    recordWhen("initializing", statusStarts("Updating Contents - Initializing Programmer"));
    recordWhen("sending", statusStarts("Updating Contents - Sending Update ("));
    recordWhen("verifying", statusStarts("Retrieving Contents for Update Verification ("));
    recordWhen("verification read back", statusStarts("Programmer is Up-to-Date"));
    recordWhen("finished", statusStarts("Update Complete"));
    ClickUpdateWhenReady();
    Run();

    const std::map<std::string, bool> expected{
        {"before the first read-back", true}, {"reading", true},   {"waiting for the user", false},
        {"initializing", true},               {"sending", true},   {"verifying", true},
        {"verification read back", true},     {"finished", false},
    };
    EXPECT_EQ(locked, expected);
    EXPECT_EQ(sentBeforeTheFirstReadback, 1u);
}

// Every warning of the engines opens with the lock let go: the programmer is free for another
// run while the warning waits for the user.
struct WarnedFault {
    const char* name;
    void (*set)(emu::ProgrammerFaults&);
    const char* warning;
};
void PrintTo(const WarnedFault& c, std::ostream* os) { *os << c.name; }

class LockBeforeAWarning : public Scenario, public ::testing::WithParamInterface<WarnedFault> {};

TEST_P(LockBeforeAWarning, IsLetGo) {
    emu::ProgrammerSetup setup = Holding(emu::StartState::Older);
    GetParam().set(setup.faults);
    const DeviceId id = AddProgrammer(setup);
    ClickUpdateWhenReady();
    std::optional<bool> lockedAtTheWarning;
    host.onChange = [&] {
        if (host.WarningOpen() && !lockedAtTheWarning) lockedAtTheWarning = devices.IsLocked(id);
    };
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{GetParam().warning});
    EXPECT_EQ(lockedAtTheWarning, std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LockBeforeAWarning,
    ::testing::Values(
        WarnedFault{"SilentInTheFirstReadback", [](auto& f) { f.silentFromInputReport = 40; }, "Error Retrieving Contents!"},
        WarnedFault{"UnplugWhileSending", [](auto& f) { f.unplugAtOutputReport = 500; }, "Error Updating Contents!"},
        WarnedFault{"SilentInTheVerification", [](auto& f) { f.silentFromInputReport = 1600; }, "Error Updating Contents!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::testing
