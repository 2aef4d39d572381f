// The terminal host with a LinuxSignalGuard: a real signal raised at the test process (raise()
// delivers before it returns) in each phase of a run on the virtual clock, in plain mode. During
// an update the window ends once the update has; outside one it ends at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "platform/linux/LinuxSignalGuard.h"
#include "platform/linux/UniqueFd.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/terminal/TerminalWindowHost.h"
#include "res/resource.h"

namespace zel::term {
namespace {

std::string Contents(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

struct SignalCase {
    const char* name;
    bool programmer;
    const char* raiseAtStatus;  // nullptr: before the run
    int signal;
    bool updated;  // the programmer ends updated
    bool told;     // held: the update was finished first, and the host said so
    bool aboutOpen = false;  // the signal comes while the About box is open over the window
};

class TerminalSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignals, AHeldSignalClosesTheWindowOnceNoUpdateRuns) {
    const SignalCase& c = GetParam();
    ResetProgrammerLink();
    ResetContentBuffers();
    sim::SimClock clock;
    sim::EmulatedHidDevices devices(clock);
    sim::EmulatedHidDevices::DeviceId id = 0;
    if (c.programmer) {
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        setup.timing = emu::ProgrammerTiming::Instant();
        id = devices.AddProgrammer(setup);
    }
    AttachHidDevices(&devices);
    ContentsBuffer images{};
    DecodeImageTexts(images);

    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    UniqueFd inputRead(input[0]);
    ::close(input[1]);  // no keys: the run goes on the clock alone
    std::FILE* output = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    LinuxSignalGuard signals;
    signals.Hold(true);
    int mainResult = 0;
    std::string finalStatus;
    {
        TerminalWindowHost host(clock, {inputRead.Get(), ::fileno(output), TerminalOptions::Mode::Plain, &signals,
                                        "zelupdate-terminal", ::fileno(errors)});
        // The user presses Update when it is enabled, and then nothing more.
        host.When([&host] { return host.MainWindow() != nullptr && host.MainWindow()->IsEnabled(IDC_BUTTON_UPDATE); },
                  [&host] { host.ClickButton(IDC_BUTTON_UPDATE); });
        if (c.raiseAtStatus == nullptr)
            ::raise(c.signal);
        else
            host.When([&host, &c] { return host.MainWindow() != nullptr && host.MainWindow()->Text(IDC_STATUS) == c.raiseAtStatus; },
                      [&host, &c] {
                          if (!c.aboutOpen) {
                              ::raise(c.signal);
                              return;
                          }
                          host.At(host.Clock().Now(), [&c] { ::raise(c.signal); });  // from the About box's loop
                          host.SystemCommand(IDM_ABOUTBOX);
                      });
        AfxWinMain(theApp, host);
        mainResult = host.FindDialog(IDD_ZELUPDATE_DIALOG)->result;
        if (c.aboutOpen) {
            ASSERT_NE(host.FindDialog(IDD_ABOUTBOX), nullptr);
            EXPECT_EQ(host.FindDialog(IDD_ABOUTBOX)->result, IDCANCEL);
        }
        finalStatus = host.FindDialog(IDD_ZELUPDATE_DIALOG)->Text(IDC_STATUS);
        EXPECT_FALSE(host.Stuck()) << Contents(output);
    }
    ResetProgrammerLink();
    AttachHidDevices(nullptr);

    EXPECT_EQ(signals.HeldSignal(), c.signal);
    EXPECT_EQ(mainResult, c.programmer ? IDCANCEL : IDOK);  // a warning's window ends with OK
    const std::string said = Contents(errors);
    if (c.told)
        EXPECT_EQ(said, "zelupdate-terminal: " + platform::TerminationSignalName(c.signal) +
                            " received while the programmer is being updated: finishing the update and its "
                            "verification first, then ending\n");
    else
        EXPECT_EQ(said, "");
    if (c.programmer) {
        EXPECT_EQ(finalStatus == "Update Complete", c.updated);
        EXPECT_EQ(devices.Programmer(id).Contents() == images, c.updated);
        EXPECT_EQ(devices.Programmer(id).DataReportsDue(), 0u) << "ended in the middle of a write";
    }
    std::fclose(output);
    std::fclose(errors);
}

INSTANTIATE_TEST_SUITE_P(
    EachPhase, TerminalSignals,
    ::testing::Values(
        SignalCase{"before_the_window_no_programmer", false, nullptr, SIGHUP, false, false},
        SignalCase{"reading", true, "Retrieving Contents for Version Comparison (50%)...", SIGINT, false, false},
        SignalCase{"update_pressed", true, "Updating Contents - Initializing Programmer...", SIGTERM, true, true},
        SignalCase{"sending", true, "Updating Contents - Sending Update (50%)...", SIGTERM, true, true},
        SignalCase{"verifying", true, "Retrieving Contents for Update Verification (30%)...", SIGHUP, true, true},
        SignalCase{"after_the_update", true, "Update Complete", SIGINT, true, false},
        SignalCase{"about_box_over_the_sending", true, "Updating Contents - Sending Update (20%)...", SIGTERM, true, true,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::term
