// ZelUpdateTerminalDemo: the utility in a text terminal against an emulated programmer, in
// real time. The options are the demo's own (what the emulated programmer holds, faults, a
// hands-off run) and --version; the utility itself takes none. ZEL_PROGRAM_NAME, the installed
// name, comes from the build.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "main/DemoProgrammer.h"
#include "main/ProgramOptions.h"
#include "main/TerminalUpdateStops.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/linux/LinuxSignalGuard.h"
#include "platform/terminal/TerminalWindowHost.h"
#include "res/resource.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kKeys = R"(Keys: u Update, x Exit, a About, q close the window, Enter, Esc;
on a warning Enter, Space or o is OK. Ctrl-C leaves at once, except during an update:
then the update and its verification are finished first.)";

bool Finished(const zel::headless::Window* main) {
    return main != nullptr && !main->ended && main->IsEnabled(IDC_BUTTON_EXIT) &&
           zel::demo::IsFinalStatus(main->Text(IDC_STATUS));
}

}  // namespace

namespace {

int RunDemo(int argc, char** argv, zel::LinuxSignalGuard& signals) {
    const std::vector<std::string> arguments = zel::programs::Arguments(argc, argv);
    const std::string usage = zel::demo::DemoUsage(ZEL_PROGRAM_NAME, kKeys);
    if (const std::optional<int> status =
            zel::programs::AnswerVersionOrHelp({ZEL_PROGRAM_NAME, usage}, arguments, std::cout))
        return *status;
    const std::optional<zel::demo::DemoOptions> options =
        zel::demo::ParseDemoOptions(ZEL_PROGRAM_NAME, arguments, std::cerr);
    if (!options) return 2;

    zel::emu::RealClock clock;
    // The Linux read channel as HidrawDevices opens it: its own thread drains hidraw's queue.
    zel::sim::EmulatedHidDevices devices(clock, zel::sim::ReadQueueModel::Drained());
    zel::demo::AddDemoDevices(devices, *options);
    zel::AttachHidDevices(&devices);

    zel::term::TerminalWindowHost host(clock, {.signals = &signals, .programName = ZEL_PROGRAM_NAME});
    zel::programs::HoldStopsWhileUpdating(host, signals);
    if (options->automatic) {
        host.warningReadTime = 1s;
        // Update once a read-back has shown that one is needed (the status line is empty before).
        host.When(
            [&host] {
                const zel::headless::Window* main = host.MainWindow();
                return main != nullptr && !main->ended && !host.WarningOpen() && main->IsEnabled(IDC_BUTTON_UPDATE) &&
                       !main->Text(IDC_STATUS).empty();
            },
            [&host] { host.ClickButton(IDC_BUTTON_UPDATE); });
        host.When([&host] { return Finished(host.MainWindow()); },
                  [&host] { host.After(3s, [&host] { host.ClickButton(IDC_BUTTON_EXIT); }); });
    }
    zel::AfxWinMain(zel::theApp, host);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT, SIGTERM, SIGHUP: the window's close request; during an update it ends after it,
    // and then by the signal. Ctrl-Z during an update stops it once the update has ended.
    zel::LinuxSignalGuard signals;
    signals.Hold(true);
    const int status = RunDemo(argc, argv, signals);  // the terminal is put back by its end
    return signals.EndByHeldSignal(status);
}
