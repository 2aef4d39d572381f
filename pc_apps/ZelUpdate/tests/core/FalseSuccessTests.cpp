// A programmer that holds the wrong contents never passes as right, an engine never steps behind
// one of its warnings, and the status rules hold when the regions disagree.
#include "ScenarioFixture.h"

#include <algorithm>

#include "content/Contents.h"
#include "link/Reports.h"

namespace zel::testing {
namespace {

// Input reports are counted from 1 over the programmer's life: the version answer is 1, the
// start-up count answer 2 and its block b is 3 + b; after an update the acknowledgement is 1539,
// the verification's count answer 1540 and its block b 1541 + b. Output 1540 is the
// verification's read command.
constexpr std::uint64_t StartupBlockInput(std::uint32_t block) { return 3 + block; }
constexpr std::uint64_t VerificationBlockInput(std::uint32_t block) { return 1541 + block; }
constexpr std::uint64_t kVerificationReadCommand = 1540;

// A block inside a run of identical erased blocks of the carried image: a report that does not
// arrive there leaves the previous block's bytes in the input buffer, and those look right.
std::uint32_t BlockInErasedRun() {
    ContentsBuffer image;
    DecodeImageTexts(image);
    const auto block = [&](std::uint32_t b) {
        return std::span<const std::uint8_t>(image).subspan(b * CONTENT_BLOCK_SIZE, CONTENT_BLOCK_SIZE);
    };
    for (std::uint32_t b = 1; b < CONTENT_BLOCK_COUNT; ++b)
        if (std::ranges::equal(block(b), block(b - 1)) && std::ranges::all_of(block(b), [](auto v) { return v == 0xFF; }))
            return b;
    ADD_FAILURE() << "the carried image has no erased run";
    return 1;
}

struct WrongProgrammer {
    const char* name;
    bool update;  // press Update once the start-up read-back is done
    void (*prepare)(emu::ProgrammerSetup&, std::uint32_t erasedBlock);
    const char* status;
};
void PrintTo(const WrongProgrammer& c, std::ostream* os) { *os << c.name; }

class WrongProgrammers : public Scenario, public ::testing::WithParamInterface<WrongProgrammer> {};

TEST_P(WrongProgrammers, NeverPassAsRight) {
    const WrongProgrammer& c = GetParam();
    const std::uint32_t erased = BlockInErasedRun();
    emu::ProgrammerSetup setup;
    c.prepare(setup, erased);
    AddProgrammer(setup);
    if (!c.update) {
        // Holds the images but for one erased block: the start-up read-back alone must see it.
        ContentsBuffer contents;
        DecodeImageTexts(contents);
        contents[erased * CONTENT_BLOCK_SIZE + 5] = 0x00;
        Programmer().SetContents(contents);
    }
    if (c.update) ClickUpdateWhenReady();
    Run();

    ContentsBuffer image;
    DecodeImageTexts(image);
    ASSERT_NE(Programmer().Contents(), image) << "the programmer was meant to hold something else";
    EXPECT_EQ(Cell(IDC_STATUS), c.status);
    EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_UPDATE)) << "the needed update can be started";
    if (c.update) {
        EXPECT_EQ(CurrentCells(), (std::vector<std::string>{"N/A", "N/A", "N/A"}));
    }
    EXPECT_TRUE(WarningTexts().empty());
    EXPECT_TRUE(Programmer().Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    All, WrongProgrammers,
    ::testing::Values(
        WrongProgrammer{"StartupReadErrorInErasedRun", false,
                        [](emu::ProgrammerSetup& s, std::uint32_t b) { s.faults.readErrorAtInputReport = StartupBlockInput(b); },
                        "Content Verification Error - Update Needed"},
        WrongProgrammer{"StartupOneByteReportInErasedRun", false,
                        [](emu::ProgrammerSetup& s, std::uint32_t b) { s.faults.cutInputReport = StartupBlockInput(b); },
                        "Content Verification Error - Update Needed"},
        WrongProgrammer{"VerificationReadErrorInErasedRun", true,
                        [](emu::ProgrammerSetup& s, std::uint32_t b) {
                            s.start = emu::StartState::Older;
                            s.faults.corruptStoredBlock = b;
                            s.faults.readErrorAtInputReport = VerificationBlockInput(b);
                        },
                        "Update Failed - Retry Update"},
        WrongProgrammer{"VerificationOneByteReportInErasedRun", true,
                        [](emu::ProgrammerSetup& s, std::uint32_t b) {
                            s.start = emu::StartState::Older;
                            s.faults.corruptStoredBlock = b;
                            s.faults.cutInputReport = VerificationBlockInput(b);
                        },
                        "Update Failed - Retry Update"},
        // Start-up contents differ in block 0 only, so Update is offered; the update stores
        // block 700 wrongly, and the verification announces too few blocks to see it.
        WrongProgrammer{"VerificationAnnouncesOneBlock", true,
                        [](emu::ProgrammerSetup& s, std::uint32_t) {
                            s.start = emu::StartState::DifferentPayload;
                            s.changedRegion = 0;
                            s.faults.corruptStoredBlock = 700;
                            s.faults.announcedBlockCount = 1;
                            s.faults.announcedBlockCountFromOutputReport = kVerificationReadCommand;
                        },
                        "Update Failed - Retry Update"},
        WrongProgrammer{"VerificationAnnouncesNoBlock", true,
                        [](emu::ProgrammerSetup& s, std::uint32_t) {
                            s.start = emu::StartState::DifferentPayload;
                            s.changedRegion = 0;
                            s.faults.corruptStoredBlock = 700;
                            s.faults.announcedBlockCount = 0;
                            s.faults.announcedBlockCountFromOutputReport = kVerificationReadCommand;
                        },
                        "Update Failed - Retry Update"}),
    [](const auto& info) { return std::string(info.param.name); });

// Foreign report IDs and wrong command echoes are not looked at: the update goes through.
TEST_F(Scenario, AnswersWithAForeignReportIdOrEchoAreTakenAsTheyCome) {
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.faults.foreignReportId = 0x42;
    setup.faults.wrongEcho = true;
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    Run();
    EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
    ContentsBuffer image;
    DecodeImageTexts(image);
    EXPECT_EQ(Programmer().Contents(), image);
    EXPECT_TRUE(Programmer().Violations().empty());
}

// Engine steps taken after the first warning opened.
std::size_t TimersFiredAfterTheFirstWarning(const headless::HeadlessWindowHost& host) {
    const auto& events = host.Events();
    const auto warned = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Kind::WarningOpened; });
    return static_cast<std::size_t>(std::count_if(warned, events.end(), [](const Event& e) { return e.kind == Kind::TimerFired; }));
}

// Update pressed in the moments between the verification's read-back and the update engine's
// next poll, with the programmer gone at that moment: one warning, and nothing runs behind it,
// whether the programmer stays away or comes back while the warning is open.
class UpdatePressedWithTheProgrammerGone : public Scenario, public ::testing::WithParamInterface<bool> {};

TEST_P(UpdatePressedWithTheProgrammerGone, WarnsOnceAndSendsNothingBehindTheWarning) {
    const bool comesBack = GetParam();
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    setup.faults.corruptStoredBlock = 3;
    AddProgrammer(setup);
    ClickUpdateWhenReady();
    host.When([&] { return Cell(IDC_STATUS) == "Content Verification Error - Update Needed"; },
              [&] {
                  ASSERT_FALSE(Main().timers.empty()) << "the poll is still pending";
                  Programmer().Unplug();
                  host.ClickButton(IDC_BUTTON_UPDATE);
              });
    if (comesBack) host.When([&] { return host.WarningOpen(); }, [&] { Programmer().Replug(); });
    Run();

    EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Error Updating Contents!"});
    EXPECT_EQ(Main().result, IDOK);
    EXPECT_EQ(TimersFiredAfterTheFirstWarning(host), 0u);
    const emu::TimePoint warned = TimeOf(Kind::WarningOpened, "Error Updating Contents!");
    for (const emu::TrafficEntry& e : Outputs()) EXPECT_LE(e.time, warned) << "a report was sent behind the warning";
}

INSTANTIATE_TEST_SUITE_P(Both, UpdatePressedWithTheProgrammerGone, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ComesBack" : "StaysAway"; });

// The read-back fails while the About box is open: the warning comes up over it, the engines
// stop, and the main window ends once the About box is closed.
TEST_F(Scenario, EngineEndsTheMainWindowWhileTheAboutBoxIsOpen) {
    AddProgrammer();
    host.When([&] { return Cell(IDC_STATUS) == "Retrieving Contents for Version Comparison (10%)..."; },
              [&] {
                  Programmer().Unplug();
                  host.SystemCommand(IDM_ABOUTBOX);
              });
    bool aboutStillOpen = false;
    host.When([&] { return !host.Warnings().empty() && host.Warnings()[0].closed.has_value(); },
              [&] {
                  aboutStillOpen = host.TopWindow() != nullptr && host.TopWindow()->templateId == IDD_ABOUTBOX;
                  host.PressEsc();
              });
    Run();
    ASSERT_EQ(WarningTexts(), std::vector<std::string>{"Error Retrieving Contents!"});
    EXPECT_EQ(host.Warnings()[0].ownerTemplate, IDD_ZELUPDATE_DIALOG);
    EXPECT_TRUE(aboutStillOpen);
    EXPECT_EQ(Main().result, IDOK);
    EXPECT_FALSE(host.Stuck());
    EXPECT_EQ(TimersFiredAfterTheFirstWarning(host), 0u);
}

// Which row of the status wins when the regions disagree: some blank over any newer over any
// older.
struct MixedRegions {
    const char* name;
    std::array<emu::StartState, 3> regions;  // Interrupted: that region blank
    std::vector<std::string> cells;
    const char* status;
};
void PrintTo(const MixedRegions& c, std::ostream* os) { *os << c.name; }

class RegionsDisagree : public Scenario, public ::testing::WithParamInterface<MixedRegions> {};

TEST_P(RegionsDisagree, TheEarlierRowWins) {
    const MixedRegions& c = GetParam();
    ContentsBuffer contents;
    for (std::size_t r = 0; r < CONTENT_REGION_COUNT; ++r) {
        emu::ProgrammerSetup one;
        one.start = c.regions[r];
        one.changedRegion = r;
        one.blankRegions = {r == 0, r == 1, r == 2};
        const ContentsBuffer made = emu::MakeStartContents(one);
        std::copy_n(made.begin() + r * CONTENT_REGION_SIZE, CONTENT_REGION_SIZE, contents.begin() + r * CONTENT_REGION_SIZE);
    }
    AddProgrammer();
    Programmer().SetContents(contents);
    Run();
    EXPECT_EQ(CurrentCells(), c.cells);
    EXPECT_EQ(Cell(IDC_STATUS), c.status);
    EXPECT_TRUE(Main().IsEnabled(IDC_BUTTON_UPDATE));
}

using S = emu::StartState;
INSTANTIATE_TEST_SUITE_P(
    All, RegionsDisagree,
    ::testing::Values(
        MixedRegions{"BlankNewerOlder", {S::Interrupted, S::Newer, S::Older},
                     {"Interrupted", "Interrupted", "Interrupted"}, "Last Update was Interrupted - Update Needed"},
        MixedRegions{"OlderSameBlank", {S::Older, S::Same, S::Interrupted},
                     {"Interrupted", "Interrupted", "Interrupted"}, "Last Update was Interrupted - Update Needed"},
        MixedRegions{"NewerOlder", {S::Newer, S::Older, S::Same}, {"V2.8", "V1.11", "V3.0"}, "Ready"},
        MixedRegions{"OlderNewer", {S::Same, S::Older, S::Newer}, {"V2.7", "V1.11", "V3.1"}, "Ready"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::testing
