// Whole runs of the utility: start-up, read-back, status, update, verification, the About box
// and the window's own behaviour.
#include "ScenarioFixture.h"

#include "app/AboutDlg.h"
#include "content/Contents.h"
#include "link/Reports.h"

namespace zel::testing {
namespace {

constexpr const char* kComparison = "Retrieving Contents for Version Comparison";
constexpr const char* kVerification = "Retrieving Contents for Update Verification";
constexpr const char* kSending = "Updating Contents - Sending Update";

using Startup = Scenario;

TEST_F(Startup, WithoutProgrammerWarnsOnceAndEnds) {
    devices.AddOtherDevice();  // a mouse: opened, not the programmer
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Programmer Not Found!"});
    EXPECT_EQ(host.Warnings()[0].caption, "QUORVA Field Programmer");
    EXPECT_EQ(host.Warnings()[0].type, 0x30u);
    EXPECT_EQ(Main().result, IDOK);
    EXPECT_EQ(Count(Kind::TimerArmed, TIMER_START_READBACK), 0u);  // no read-back
    EXPECT_EQ(Cell(IDC_STATUS), "");
    EXPECT_EQ(Cell(IDC_LATEST_CHARGER), "");  // no decoding either
    EXPECT_FALSE(host.Stuck());
}

TEST_F(Startup, ShowsImagesAndReadsBackWithProgress) {
    AddProgrammer();
    host.At(3ms, [&] {
        // Right after the initialisation, before the first read-back step.
        EXPECT_EQ(CurrentCells(), (std::vector<std::string>{"N/A", "N/A", "N/A"}));
        EXPECT_EQ(Cell(IDC_LATEST_CHARGER), "V2.7");
        EXPECT_EQ(Cell(IDC_LATEST_DISPLAY), "V1.12");
        EXPECT_EQ(Cell(IDC_LATEST_PROGRAMMER), "V3.0");
        EXPECT_EQ(Cell(IDC_STATUS), "");
        EXPECT_FALSE(Main().IsEnabled(IDC_BUTTON_UPDATE));
        EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_EXIT));
    });
    Run();  // the user walks away once the status is shown
    EXPECT_EQ(StatusLinesStartingWith(kComparison), ProgressLines(kComparison));
    EXPECT_EQ(StatusLines().back(), "Programmer is Up-to-Date - No Update Needed");
    EXPECT_EQ(CurrentCells(), (std::vector<std::string>{"V2.7", "V1.12", "V3.0"}));
    EXPECT_FALSE(Main().IsEnabled(IDC_BUTTON_UPDATE));
    EXPECT_EQ(Count(Kind::TimerFired, TIMER_START_READBACK), 1u);
    EXPECT_EQ(Count(Kind::TimerFired, TIMER_READBACK), 96u);  // 95 progress steps and the completion
    EXPECT_EQ(DeviceContents, Programmer().Contents());
    EXPECT_TRUE(Programmer().Violations().empty()) << Programmer().Violations().front();
    EXPECT_EQ(devices.DroppedReportCount(0), 0u);
}

class StartupCount : public Scenario, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(StartupCount, ReadsTheAnnouncedBlocksOnly) {
    const std::uint32_t count = GetParam();
    emu::ProgrammerSetup setup;
    setup.faults.announcedBlockCount = count;
    AddProgrammer(setup);
    Run();
    const std::vector<std::string> progress = StatusLinesStartingWith(kComparison);
    if (count == 20) {
        EXPECT_EQ(progress, std::vector<std::string>{std::string(kComparison) + " (80%)..."});
        EXPECT_EQ(Count(Kind::TimerFired, TIMER_READBACK), 1u);  // the last 4 blocks complete in that step
    } else {
        EXPECT_TRUE(progress.empty());
        EXPECT_EQ(Count(Kind::TimerFired, TIMER_READBACK), 0u);
    }
    // Blocks from the count onward keep what the buffer held: zero after start-up, so every
    // region reads V0.0, older than the images.
    for (std::size_t i = 0; i < CONTENT_SIZE; ++i)
        ASSERT_EQ(DeviceContents[i], i < count * CONTENT_BLOCK_SIZE ? Programmer().Contents()[i] : 0) << i;
    EXPECT_EQ(StatusLines().back(), "One or More Updates Available - Update Needed");
    EXPECT_EQ(CurrentCells(), (std::vector<std::string>{"V0.0", "V0.0", "V0.0"}));
}

INSTANTIATE_TEST_SUITE_P(Counts, StartupCount, ::testing::Values(20u, 0u));

// The six outcomes of the evaluation, from programmers prepared for them.
struct Outcome {
    const char* name;
    emu::StartState start;
    std::array<bool, 3> blank;
    std::size_t changedRegion;
    std::vector<std::string> cells;
    const char* status;
    bool updateEnabled;
};

class Outcomes : public Scenario, public ::testing::WithParamInterface<Outcome> {};

TEST_P(Outcomes, CellsStatusAndButton) {
    const Outcome& o = GetParam();
    emu::ProgrammerSetup setup;
    setup.start = o.start;
    setup.blankRegions = o.blank;
    setup.changedRegion = o.changedRegion;
    AddProgrammer(setup);
    Run();
    EXPECT_EQ(CurrentCells(), o.cells);
    EXPECT_EQ(Cell(IDC_STATUS), o.status);
    EXPECT_EQ(Main().IsEnabled(IDC_BUTTON_UPDATE), o.updateEnabled);
    EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_EXIT));
}

INSTANTIATE_TEST_SUITE_P(
    All, Outcomes,
    ::testing::Values(
        Outcome{"Blank", emu::StartState::Blank, {}, 0, {"Blank", "Blank", "Blank"}, "Programmer is Blank - Update Needed", true},
        Outcome{"Interrupted", emu::StartState::Interrupted, {false, false, true}, 0,
                {"Interrupted", "Interrupted", "Interrupted"}, "Last Update was Interrupted - Update Needed", true},
        Outcome{"InterruptedTwo", emu::StartState::Interrupted, {false, true, true}, 0,
                {"Interrupted", "Interrupted", "Interrupted"}, "Last Update was Interrupted - Update Needed", true},
        Outcome{"Newer", emu::StartState::Newer, {}, 1, {"V2.7", "V1.13", "V3.0"}, "Ready", true},
        Outcome{"Older", emu::StartState::Older, {}, 2, {"V2.7", "V1.12", "V2.255"},
                "One or More Updates Available - Update Needed", true},
        Outcome{"Same", emu::StartState::Same, {}, 0, {"V2.7", "V1.12", "V3.0"},
                "Programmer is Up-to-Date - No Update Needed", false},
        Outcome{"DifferentPayload", emu::StartState::DifferentPayload, {}, 1, {"V2.7?", "V1.12?", "V3.0?"},
                "Content Verification Error - Update Needed", true}),
    [](const auto& info) { return std::string(info.param.name); });

using Update = Scenario;

TEST_F(Update, WritesReadsBackAndVerifies) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    Run();

    EXPECT_EQ(StatusLinesStartingWith(kSending), ProgressLines(kSending));
    EXPECT_EQ(StatusLinesStartingWith(kVerification), ProgressLines(kVerification));
    EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
    EXPECT_FALSE(Main().IsEnabled(IDC_BUTTON_UPDATE));
    EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_EXIT));
    EXPECT_EQ(CurrentCells(), (std::vector<std::string>{"V2.7", "V1.12", "V3.0"}));
    EXPECT_EQ(Programmer().Contents(), UpdateContents);
    EXPECT_TRUE(Programmer().Violations().empty()) << Programmer().Violations().front();
    EXPECT_EQ(devices.DroppedReportCount(0), 0u);

    // The status lines in between, in order.
    const std::vector<std::string> lines = StatusLines();
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_LT(at("Programmer is Up-to-Date - No Update Needed"), at("Update Complete"));
    EXPECT_LT(at("Updating Contents - Initializing Programmer..."), at(std::string(kSending) + " (1%)..."));
    // The initialising line stands for the 100 ms before the first data report.
    EXPECT_GE(TimeOf(Kind::TextChanged, std::string(kSending) + " (1%)...") -
                  TimeOf(Kind::TextChanged, "Updating Contents - Initializing Programmer..."),
              100ms);
}

TEST_F(Update, OnTheWireCommandsAndDataInOrder) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Blank;
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    Run();

    const std::vector<emu::TrafficEntry> outputs = Outputs();
    // The version query, the read command, the write command, 1536 data reports, the read command.
    ASSERT_EQ(outputs.size(), 3u + 1536u + 1u);
    const auto command = [](std::uint8_t code, std::uint32_t count) {
        std::vector<std::uint8_t> report(65, REPORT_FILL_BYTE);
        report[0] = 0;
        report[1] = code;
        report[2] = 0;
        for (int i = 0; i < 4; ++i) report[3 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        report[7] = 0;
        return report;
    };
    EXPECT_EQ(outputs[0].bytes, command(11, 0));
    EXPECT_EQ(outputs[1].bytes, command(8, 0));
    EXPECT_EQ(outputs[2].bytes, command(10, 1536));
    EXPECT_EQ(outputs.back().bytes, command(8, 0));
    for (std::size_t b = 0; b < 1536; ++b) {
        const std::vector<std::uint8_t>& report = outputs[3 + b].bytes;
        ASSERT_EQ(report.size(), 65u);
        ASSERT_EQ(report[0], 0);
        ASSERT_TRUE(std::equal(report.begin() + 1, report.end(), UpdateContents.begin() + static_cast<std::ptrdiff_t>(64 * b)))
            << "block " << b;
    }
    // At least 100 ms between the write command and the first data report, then 16 reports a
    // step: the reports of one step follow each other with no timer between them.
    EXPECT_GE(outputs[3].time - outputs[2].time, 100ms);
    std::vector<std::size_t> steps{1};
    for (std::size_t b = 1; b < 1536; ++b) {
        if (outputs[3 + b].time - outputs[2 + b].time >= 5ms)
            steps.push_back(1);
        else
            ++steps.back();
    }
    EXPECT_EQ(steps, std::vector<std::size_t>(96, 16));
    EXPECT_TRUE(Programmer().Violations().empty());
}

TEST_F(Update, FailedVerificationOffersUpdateAgainWhichStartsOver) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.faults.corruptStoredBlock = 700;
    AddProgrammer(setup);
    ClickUpdateWhenReady(2);
    Run();

    EXPECT_EQ(Cell(IDC_STATUS), "Update Failed - Retry Update");
    EXPECT_EQ(CurrentCells(), (std::vector<std::string>{"N/A", "N/A", "N/A"}));
    EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_UPDATE));
    EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_EXIT));
    // The second click ran the whole sequence again: write command and all blocks sent twice.
    const std::vector<emu::TrafficEntry> outputs = Outputs();
    const auto writes = std::count_if(outputs.begin(), outputs.end(), [](const emu::TrafficEntry& e) {
        return e.bytes.size() > 2 && e.bytes[1] == CMD_WRITE_CONTENTS && e.bytes[3] == 0x00 && e.bytes[4] == 0x06 &&
               e.bytes[8] == 0xAA;
    });
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(StatusLinesStartingWith("Update Failed - Retry Update").size(), 2u);
    EXPECT_EQ(StatusLinesStartingWith(kSending).size(), 2u * 96u);
}

TEST_F(Update, PressedAgainBeforeTheLastPollStartsAFreshUpdate) {
    // A verification that finds a difference enables Update at the end of its read-back; a click
    // before the update engine's next poll starts a new update, and the old one never finishes.
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.faults.corruptStoredBlock = 3;
    AddProgrammer(setup);
    int clicks = 0;
    host.When([&] { return Cell(IDC_STATUS) == "One or More Updates Available - Update Needed"; },
              [&] { ++clicks, host.ClickButton(IDC_BUTTON_UPDATE); });
    host.When([&] { return Cell(IDC_STATUS) == "Content Verification Error - Update Needed"; },
              [&] {
                  EXPECT_FALSE(Main().timers.empty());  // the poll is still pending
                  ++clicks, host.ClickButton(IDC_BUTTON_UPDATE);
              });
    Run();
    EXPECT_EQ(clicks, 2);
    // The first update's finish never ran; the second one finished.
    EXPECT_EQ(StatusLinesStartingWith("Update Failed - Retry Update").size(), 1u);
    EXPECT_EQ(StatusLinesStartingWith(kSending).size(), 2u * 96u);
    EXPECT_EQ(Cell(IDC_STATUS), "Update Failed - Retry Update");
}

TEST_F(Update, ExitEndsTheRunAfterTheUpdate) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    ExitWhenStatus("Update Complete");
    Run();
    EXPECT_EQ(Main().result, IDOK);
    EXPECT_FALSE(host.Stuck());
}

using Window = Scenario;

// Close request, Enter and Esc in each phase of the main window.
struct PhaseInput {
    const char* name;
    bool update;          // press Update first
    const char* status;   // act when the status line starts with this ("" : right after start-up)
    int input;            // 0 close request, 1 Enter, 2 Esc
    bool ends;
    int result;
};

void PrintTo(const PhaseInput& input, std::ostream* os) { *os << input.name; }
void PrintTo(const Outcome& outcome, std::ostream* os) { *os << outcome.name; }

class Inputs : public Scenario, public ::testing::WithParamInterface<PhaseInput> {};

TEST_P(Inputs, EndTheDialogOnlyOutsideAnUpdate) {
    const PhaseInput& p = GetParam();
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    AddProgrammer(setup);
    if (p.update) ClickUpdateWhenReady();
    bool acted = false;
    const auto act = [&] {
        acted = true;
        switch (p.input) {
        case 0:
            host.RequestClose();
            break;
        case 1:
            host.PressEnter();
            break;
        default:
            host.PressEsc();
            break;
        }
    };
    const std::string status = p.status;
    if (status.empty())
        host.At(1ms, act);
    else
        host.When([&, status] { return !acted && Cell(IDC_STATUS).rfind(status, 0) == 0; }, act);
    Run();
    ASSERT_TRUE(acted);
    if (p.ends) {
        EXPECT_FALSE(host.Stuck());
        EXPECT_EQ(Main().result, p.result);
    } else {
        // Ignored: the update went on to its end.
        EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
        EXPECT_TRUE(host.Stuck());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Inputs,
    ::testing::Values(PhaseInput{"CloseWaiting", false, "", 0, true, IDCANCEL},
                      PhaseInput{"EscWaiting", false, "", 2, true, IDCANCEL},
                      PhaseInput{"EnterWaiting", false, "", 1, true, IDOK},  // Exit has the focus
                      PhaseInput{"CloseReading", false, kComparison, 0, true, IDCANCEL},
                      PhaseInput{"EscReady", false, "One or More", 2, true, IDCANCEL},
                      PhaseInput{"CloseInitialising", true, "Updating Contents - Initializing", 0, false, 0},
                      PhaseInput{"CloseSending", true, kSending, 0, false, 0},
                      PhaseInput{"EnterSending", true, kSending, 1, false, 0},
                      PhaseInput{"EscSending", true, kSending, 2, false, 0},
                      PhaseInput{"CloseVerifying", true, kVerification, 0, false, 0},
                      PhaseInput{"EscVerifying", true, kVerification, 2, false, 0},
                      PhaseInput{"CloseFinished", true, "Update Complete", 0, true, IDCANCEL},
                      PhaseInput{"EnterFinished", true, "Update Complete", 1, true, IDOK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, AboutBoxDuringATransferLetsItGoOn) {
    emu::ProgrammerSetup setup;
    setup.firmwareText = std::string("V0.1.18 Jun 30 2004") + '\0';
    AddProgrammer(setup);
    std::vector<std::string> behindTheBox;
    host.When([&] { return Cell(IDC_STATUS) == std::string(kComparison) + " (10%)..."; },
              [&] { host.SystemCommand(IDM_ABOUTBOX); });
    host.When([&] { return host.TopWindow() != nullptr && host.TopWindow()->templateId == IDD_ABOUTBOX; },
              [&] {
                  EXPECT_EQ(host.TopWindow()->Text(IDC_SOFTWARE_VERSION), "Software V1.12 Nov 12, 2019");
                  EXPECT_EQ(host.TopWindow()->Text(IDC_FIRMWARE_VERSION), "Firmware V1.0 Jun 30 2004");
                  host.After(200ms, [&] {
                      behindTheBox.push_back(Cell(IDC_STATUS));
                      host.ClickButton(IDOK);
                  });
              });
    // Opened once more later: the same texts.
    host.When([&] { return Cell(IDC_STATUS) == "Programmer is Up-to-Date - No Update Needed"; },
              [&] {
                  host.After(10ms, [&] { host.PressEsc(); });
                  host.SystemCommand(IDM_ABOUTBOX | 0x000F);  // the low four bits do not matter
              });
    Run();
    ASSERT_EQ(behindTheBox.size(), 1u);
    EXPECT_NE(behindTheBox[0], std::string(kComparison) + " (10%)...");  // progress went on
    EXPECT_EQ(Cell(IDC_STATUS), "Programmer is Up-to-Date - No Update Needed");
    const headless::Window* about = host.FindDialog(IDD_ABOUTBOX);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->Text(IDC_FIRMWARE_VERSION), "Firmware V1.0 Jun 30 2004");
    EXPECT_EQ(about->result, IDCANCEL);
    EXPECT_EQ(Count(Kind::DialogCreated, IDD_ABOUTBOX), 2u);
}

TEST_F(Window, SystemMenuAndOtherCommands) {
    AddProgrammer();
    host.At(1ms, [&] {
        host.SystemCommand(0x0020);  // not the About entry: the system's own, which does nothing here
        host.SendTimerMessage(99);   // an unknown timer changes nothing
    });
    Run();
    EXPECT_EQ(Count(Kind::DialogCreated, IDD_ABOUTBOX), 0u);
    ASSERT_EQ(Main().systemMenu.size(), 2u);
    EXPECT_TRUE(Main().systemMenu[0].separator);
    EXPECT_EQ(Main().systemMenu[1].command, IDM_ABOUTBOX);
    EXPECT_EQ(Main().systemMenu[1].text, "&About QUORVA Field Programmer...");
    EXPECT_EQ(Main().icons.at(platform::IconSize::Big), Main().icons.at(platform::IconSize::Small));
    EXPECT_NE(Main().icons.at(platform::IconSize::Big), nullptr);
    EXPECT_EQ(StatusLinesStartingWith(kComparison).size(), 96u);
    EXPECT_EQ(host.RegistryKey(), "Halvard Field Programmer");
}

TEST_F(Window, NoAboutEntryWithoutItsString) {
    AddProgrammer();
    host.strings = [](int) { return std::string(); };
    Run();
    EXPECT_TRUE(Main().systemMenu.empty());
}

TEST_F(Window, MinimisedIconIsCentred) {
    AddProgrammer();
    host.At(1ms, [&] {
        host.Repaint({0, 0, 408, 95});  // not minimised: the dialog's own painting
        host.Minimise(true);
        host.Repaint({0, 0, 36, 40});
        host.Repaint({0, 0, 0, 0});
    });
    Run();
    EXPECT_EQ(Main().defaultPaints, 1);
    ASSERT_EQ(Main().iconDraws.size(), 2u);
    EXPECT_EQ(std::make_pair(Main().iconDraws[0].x, Main().iconDraws[0].y), std::make_pair(2, 4));
    EXPECT_EQ(std::make_pair(Main().iconDraws[1].x, Main().iconDraws[1].y), std::make_pair(-15, -15));
    EXPECT_TRUE(Main().iconDraws[0].backgroundErased);
}

}  // namespace
}  // namespace zel::testing
