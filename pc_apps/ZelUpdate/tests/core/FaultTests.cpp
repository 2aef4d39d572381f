// Lost links, silent and late programmers, and hostile answers, in every phase of a run.
#include "ScenarioFixture.h"

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"

namespace zel::testing {
namespace {

// Output reports of a run that updates: 1 version query, 2 read command, 3 write command,
// 4..1539 data, 1540 verification read command. Input reports: 1 version answer, 2 count,
// 3..1538 blocks, 1539 acknowledgement, 1540 verification count, 1541.. its blocks.
struct Fault {
    const char* name;
    std::function<void(emu::ProgrammerFaults&)> set;
    const char* warning;  // nullptr: no warning, the run reaches its end
    const char* finalStatus;
};

void NoStepWhileWarningOrAfterTheEnd(const headless::HeadlessWindowHost& host) {
    bool warningOpen = false;
    bool ended = false;
    for (const Event& e : host.Events()) {
        if (e.kind == Kind::WarningOpened) warningOpen = true;
        if (e.kind == Kind::WarningClosed) warningOpen = false;
        if (e.kind == Kind::TimerFired) {
            EXPECT_FALSE(warningOpen) << "a timer step ran while a warning was open";
            EXPECT_FALSE(ended) << "a timer step ran after the window ended";
        }
        if (ended) {
            EXPECT_NE(e.kind, Kind::TextChanged) << "the window changed after it ended";
        }
        if (e.kind == Kind::DialogEnded && e.templateId == IDD_ZELUPDATE_DIALOG) ended = true;
    }
}

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class Faults : public Scenario, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, EndAsTheUserIsTold) {
    const Fault& f = GetParam();
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.timing.writeDuration = 0ms;  // answers count from the command, which is the read's start
    f.set(setup.faults);
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    Run();
    if (f.warning != nullptr) {
        EXPECT_EQ(WarningTexts(), std::vector<std::string>{f.warning});
        EXPECT_EQ(Main().result, IDOK);
        EXPECT_FALSE(host.Stuck());
    } else {
        EXPECT_TRUE(WarningTexts().empty());
    }
    if (f.finalStatus != nullptr) {
        EXPECT_EQ(Cell(IDC_STATUS), f.finalStatus);
    }
    NoStepWhileWarningOrAfterTheEnd(host);
    EXPECT_TRUE(Programmer().Violations().empty()) << Programmer().Violations().front();
}

constexpr const char* kRetrieving = "Error Retrieving Contents!";
constexpr const char* kUpdating = "Error Updating Contents!";

INSTANTIATE_TEST_SUITE_P(
    Phases, Faults,
    ::testing::Values(
        // The version query: the text is lost, the read-back rediscovers.
        Fault{"UnplugAtQuery", [](auto& f) { f.unplugAtOutputReport = 1; }, kRetrieving, nullptr},
        Fault{"SilentQuery", [](auto& f) { f.silentFromInputReport = 1; }, kRetrieving, nullptr},
        Fault{"LateQueryAnswer", [](auto& f) { f.lateBy = 1001ms; f.lateInputReport = 1; }, nullptr, "Update Complete"},
        Fault{"QueryAnswer999Late", [](auto& f) { f.lateBy = 999ms; f.lateInputReport = 1; }, nullptr, "Update Complete"},
        // The read-back after start-up.
        Fault{"UnplugAtReadCommand", [](auto& f) { f.unplugAtOutputReport = 2; }, kRetrieving, nullptr},
        Fault{"SilentCount", [](auto& f) { f.silentFromInputReport = 2; }, kRetrieving, nullptr},
        Fault{"SilentInBlocks", [](auto& f) { f.silentFromInputReport = 700; }, kRetrieving, nullptr},
        Fault{"UnplugInBlocks", [](auto& f) { f.unplugAtTime = 300ms; }, kRetrieving, nullptr},
        // A read that ends with an error is taken as data: the block keeps the previous report.
        Fault{"ReadErrorInBlocks", [](auto& f) { f.readErrorAtInputReport = 40; }, nullptr, "Update Complete"},
        Fault{"Answers999Late", [](auto& f) { f.lateBy = 999ms; f.lateInputReport = 2; }, nullptr, "Update Complete"},
        Fault{"Answers1001Late", [](auto& f) { f.lateBy = 1001ms; f.lateInputReport = 2; }, kRetrieving, nullptr},
        // The update.
        Fault{"UnplugAtWriteCommand", [](auto& f) { f.unplugAtOutputReport = 3; }, kUpdating, nullptr},
        Fault{"UnplugWhileSending", [](auto& f) { f.unplugAtOutputReport = 500; }, kUpdating, nullptr},
        Fault{"StalledWrite", [](auto& f) { f.stallFromOutputReport = 900; }, kUpdating, nullptr},
        // The acknowledgement is awaited but never looked at; without it the verification's
        // discovery opens the connection again.
        Fault{"NoAcknowledgement", [](auto& f) { f.withholdWriteAnswer = true; }, nullptr, "Update Complete"},
        Fault{"AcknowledgementReadFails", [](auto& f) { f.readErrorAtInputReport = 1539; }, nullptr, "Update Complete"},
        Fault{"SilentAfterData", [](auto& f) { f.silentFromInputReport = 1539; }, kUpdating, nullptr},
        // The verification read-back.
        Fault{"UnplugAtVerificationCommand", [](auto& f) { f.unplugAtOutputReport = 1540; }, kUpdating, nullptr},
        Fault{"SilentInVerification", [](auto& f) { f.silentFromInputReport = 1600; }, kUpdating, nullptr},
        Fault{"ReadErrorInVerification", [](auto& f) { f.readErrorAtInputReport = 1700; }, nullptr,
              "Update Failed - Retry Update"}),
    [](const auto& info) { return std::string(info.param.name); });

using LostLink = Scenario;

TEST_F(LostLink, SilentProgrammerIsGivenUpAfterOneSecond) {
    emu::ProgrammerSetup setup;
    setup.faults.silentFromInputReport = 2;  // answers the version query, then nothing
    AddProgrammer(setup);
    Run();
    // The read command's answer is waited for one second, then the user is told.
    const std::vector<emu::TrafficEntry> outputs = Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    const emu::Duration waited = TimeOf(Kind::WarningOpened, kRetrieving) - outputs[1].time;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LE(waited, 1000ms + Programmer().Setup().timing.writeDuration);
}

TEST_F(LostLink, WriteThatFailedIsNotWaitedForOnTheFirstReceive) {
    emu::ProgrammerSetup setup;
    setup.faults.unplugAtOutputReport = 1;
    AddProgrammer(setup);
    Run();
    // The query's receive found no channel and the read event still set: no wait at all; the
    // read-back's discovery 5 ms later finds nothing.
    EXPECT_EQ(TimeOf(Kind::WarningOpened, kRetrieving), 5ms);
    EXPECT_EQ(host.FindDialog(IDD_ZELUPDATE_DIALOG)->Text(IDC_STATUS), "");
}

TEST_F(LostLink, MissingAcknowledgementIsWaitedForThenVerificationGoesOn) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.faults.withholdWriteAnswer = true;
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    Run();
    const std::vector<emu::TrafficEntry> outputs = Outputs();
    ASSERT_EQ(outputs.size(), 3u + 1536u + 1u);
    // One second for the acknowledgement, then the verification's own discovery and command.
    EXPECT_GE(outputs.back().time - outputs[outputs.size() - 2].time, 1000ms);
    EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
}

TEST_F(LostLink, ProgrammerGoneWhenUpdateIsPressedSendsNothing) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    const auto id = AddProgrammer(setup);
    host.When([&] { return Cell(IDC_STATUS) == "One or More Updates Available - Update Needed"; },
              [&] {
                  devices.Unplug(id);
                  host.ClickButton(IDC_BUTTON_UPDATE);
              });
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{std::string(kUpdating)});
    EXPECT_EQ(Outputs().size(), 2u);  // the version query and the read command, nothing more
}

TEST_F(LostLink, ProgrammerGoneBeforeVerificationIsNotFound) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    const auto id = AddProgrammer(setup);
    ClickUpdateWhenReady();
    host.When([&] { return Cell(IDC_STATUS) == "Updating Contents - Sending Update (100%)..."; },
              [&] { devices.Unplug(id); });
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{std::string(kRetrieving)});
}

TEST_F(LostLink, InterruptedUpdateShowsAtTheNextStart) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.faults.unplugAtOutputReport = 3 + 600;  // after block 599: region 0 written, 1 and 2 blank
    const auto id = AddProgrammer(setup);
    ClickUpdateWhenReady();
    Run();
    ASSERT_EQ(WarningTexts(), std::vector<std::string>{std::string(kUpdating)});

    // The user plugs the programmer in again and starts the utility once more.
    devices.Replug(id);
    ResetProgrammerLink();
    ResetContentBuffers();
    headless::HeadlessWindowHost second(clock);
    AfxWinMain(theApp, second);
    EXPECT_EQ(second.MainWindow()->Text(IDC_STATUS), "Last Update was Interrupted - Update Needed");
    EXPECT_EQ(second.MainWindow()->Text(IDC_CURRENT_CHARGER), "Interrupted");
    EXPECT_TRUE(second.MainWindow()->IsEnabled(IDC_BUTTON_UPDATE));
}

// Announced counts beyond the contents: the read-back stores nothing and gives up.
class HostileCount : public Scenario, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(HostileCount, IsRefusedWithoutStoringABlock) {
    emu::ProgrammerSetup setup;
    setup.faults.announcedBlockCount = GetParam();
    AddProgrammer(setup);
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{std::string(kRetrieving)});
    EXPECT_TRUE(std::all_of(DeviceContents.begin(), DeviceContents.end(), [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Counts, HostileCount, ::testing::Values(1537u, 0xFFFFFFFFu));

// Report lengths other than the programmer's 65: not the programmer the utility can talk to.
struct Lengths {
    std::uint16_t input;
    std::uint16_t output;
};

class HostileLengths : public Scenario, public ::testing::WithParamInterface<Lengths> {};

TEST_P(HostileLengths, AreNotTakenForTheProgrammer) {
    emu::ProgrammerSetup setup;
    setup.inputReportLength = GetParam().input;
    setup.outputReportLength = GetParam().output;
    AddProgrammer(setup);
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Programmer Not Found!"});
    EXPECT_TRUE(Outputs().empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostileLengths,
                         ::testing::Values(Lengths{0, 0}, Lengths{8, 8}, Lengths{64, 64}, Lengths{66, 66},
                                           Lengths{4096, 4096}, Lengths{4096, 65}, Lengths{65, 8}));

// Firmware texts as the programmer sends them, and what the About box shows.
struct FirmwareText {
    std::string sent;
    std::string shown;
};

class FirmwareTexts : public Scenario, public ::testing::WithParamInterface<FirmwareText> {};

TEST_P(FirmwareTexts, AreTakenUpToTheFirstZeroOrTheEnd) {
    emu::ProgrammerSetup setup;
    setup.firmwareText = GetParam().sent;
    AddProgrammer(setup);
    host.At(1ms, [&] {
        host.SystemCommand(IDM_ABOUTBOX);
    });
    host.When([&] { return host.TopWindow() != nullptr && host.TopWindow()->templateId == IDD_ABOUTBOX; },
              [&] { host.PressEnter(); });
    Run();
    const headless::Window* about = host.FindDialog(IDD_ABOUTBOX);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->Text(IDC_FIRMWARE_VERSION), "Firmware " + GetParam().shown);
    EXPECT_EQ(about->result, IDOK);
}

const std::string k58(58, 'x');

INSTANTIATE_TEST_SUITE_P(
    Texts, FirmwareTexts,
    ::testing::Values(FirmwareText{std::string("V0.1.18 Jun 30 2004") + '\0', "V1.0 Jun 30 2004"},
                      FirmwareText{"V0.1.18 Jun 30 2004 ", "V0.1.18 Jun 30 2004 "},
                      FirmwareText{"v0.1.18 jun 30 2004", "v0.1.18 jun 30 2004"},
                      FirmwareText{std::string("\0V2.0", 5), ""},
                      FirmwareText{k58, k58},                       // no zero byte: all 58 bytes
                      FirmwareText{k58 + "overflow", k58}));        // nothing past the report

}  // namespace
}  // namespace zel::testing
