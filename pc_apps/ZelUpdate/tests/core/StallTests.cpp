// The window thread held up for 2 s (a slow repaint, a busy desktop) while the programmer
// streams at one report per millisecond: with the system's own queue the blocks that do not fit
// are lost and the transfer ends in its warning; with the backends' drained channel nothing is
// lost and the update completes.
#include "ScenarioFixture.h"

#include "content/Contents.h"

namespace zel::testing {
namespace {

constexpr const char* kComparison = "Retrieving Contents for Version Comparison";
constexpr const char* kSending = "Updating Contents - Sending Update";
constexpr const char* kVerification = "Retrieving Contents for Update Verification";
constexpr const char* kHalfway = " (50%)...";

using WhenFull = sim::ReadQueueModel::WhenFull;

struct StallCase {
    const char* name;
    sim::ReadQueueModel queue;
    const char* stalledDuring;  // the progress prefix of the transfer the stall hits
    const char* warning;        // nullptr: the update completes
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class Stall : public Scenario, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, HalfwayThroughATransfer) {
    const StallCase& c = GetParam();
    devices.SetReadQueue(c.queue);
    emu::ProgrammerSetup setup;
    setup.start = emu::StartState::Older;
    AddProgrammer(setup);  // 1 ms per input report, 1 ms per output report
    ClickUpdateWhenReady();
    // Between two messages the window thread stops for 2 s; the programmer goes on.
    const std::string halfway = std::string(c.stalledDuring) + kHalfway;
    bool stalled = false;
    host.When([&] { return Cell(IDC_STATUS) == halfway; },
              [&] {
                  clock.Advance(2s);
                  stalled = true;
              });
    if (c.warning != nullptr) host.When([&] { return host.WarningOpen(); }, [&] { host.AcknowledgeWarning(); });
    Run();

    ASSERT_TRUE(stalled);
    if (c.warning == nullptr) {
        EXPECT_TRUE(WarningTexts().empty()) << WarningTexts().front();
        EXPECT_EQ(Cell(IDC_STATUS), "Update Complete");
        EXPECT_EQ(Programmer().Contents(), UpdateContents);
        EXPECT_EQ(devices.DroppedReportCount(0), 0u);
    } else {
        EXPECT_EQ(WarningTexts(), std::vector<std::string>{c.warning});
        EXPECT_GT(devices.DroppedReportCount(0), 0u);
    }
    EXPECT_TRUE(Programmer().Violations().empty()) << Programmer().Violations().front();
}

INSTANTIATE_TEST_SUITE_P(
    Queues, Stall,
    ::testing::Values(
        // The system's queues: 2 s of a read-back is some 2000 reports; 63 or 32 survive.
        StallCase{"HidrawStartup", sim::ReadQueueModel::Hidraw(), kComparison, "Error Retrieving Contents!"},
        StallCase{"HidrawVerification", sim::ReadQueueModel::Hidraw(), kVerification, "Error Updating Contents!"},
        StallCase{"WindowsStartup", sim::ReadQueueModel::Windows(), kComparison, "Error Retrieving Contents!"},
        StallCase{"WindowsVerification", sim::ReadQueueModel::Windows(), kVerification, "Error Updating Contents!"},
        // While sending, the programmer answers nothing until the last block: nothing to lose.
        StallCase{"HidrawSending", sim::ReadQueueModel::Hidraw(), kSending, nullptr},
        // The drained channel holds all of it.
        StallCase{"DrainedStartup", sim::ReadQueueModel::Drained(), kComparison, nullptr},
        StallCase{"DrainedSending", sim::ReadQueueModel::Drained(), kSending, nullptr},
        StallCase{"DrainedVerification", sim::ReadQueueModel::Drained(), kVerification, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A drained channel that does overflow fails its next read instead of shifting the blocks: a
// queue of 100 and a stall of 2 s end in the warning, never in contents taken one block off.
TEST_F(Scenario, OverflowingDrainEndsInTheWarningNotInShiftedBlocks) {
    devices.SetReadQueue({100, WhenFull::FailNextRead});
    AddProgrammer();
    host.When([&] { return Cell(IDC_STATUS) == std::string(kComparison) + kHalfway; }, [&] { clock.Advance(2s); });
    host.When([&] { return host.WarningOpen(); }, [&] { host.AcknowledgeWarning(); });
    Run();
    EXPECT_EQ(WarningTexts(), std::vector<std::string>{"Error Retrieving Contents!"});
    EXPECT_GT(devices.DroppedReportCount(0), 0u);
}

}  // namespace
}  // namespace zel::testing
