// ZelUpdateTerminalDemo: the utility in a text terminal against an emulated programmer, in
// real time. The options are the demo's own (what the emulated programmer holds, faults, a
// hands-off run); the utility itself takes none.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/terminal/TerminalWindowHost.h"
#include "res/resource.h"

namespace {

using namespace std::chrono_literals;
using zel::emu::StartState;

constexpr const char* kUsage = R"(Usage: ZelUpdateTerminalDemo [--start=STATE] [--fault=FAULT] [--auto] [--help]

Runs the ZelUpdate utility in this terminal against an emulated QUORVA Field
Programmer, in real time.

  --start=STATE  what the programmer holds at the start:
                   older        one region a version behind (default: an update is needed)
                   newer        one region a version ahead
                   same         the utility's own contents (nothing to do)
                   payload      the same versions, one byte of other contents
                   interrupted  a region left blank by an interrupted update
                   blank        nothing at all
  --fault=FAULT  something going wrong:
                   unplug       the programmer is pulled out halfway through the update
                   silent       it stops answering halfway through the first read-back
                   corrupt      it stores one block of the update wrongly
                   absent       there is no programmer
  --auto         hands off: press Update as soon as it is enabled, answer warnings
                 after a second, exit a few seconds after the end
  --help         this text

Keys: u Update, x Exit, a About, q close the window, Enter, Esc;
on a warning Enter, Space or o is OK. Ctrl-C leaves at once.
)";

struct Options {
    StartState start = StartState::Older;
    std::string fault;
    bool automatic = false;
};

std::optional<StartState> ParseStart(std::string_view name) {
    if (name == "blank") return StartState::Blank;
    if (name == "interrupted") return StartState::Interrupted;
    if (name == "older") return StartState::Older;
    if (name == "newer") return StartState::Newer;
    if (name == "same") return StartState::Same;
    if (name == "payload") return StartState::DifferentPayload;
    return std::nullopt;
}

// Nullopt after a message: the run does not go ahead.
std::optional<Options> ParseOptions(int argc, char** argv, int& status) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            status = 0;
            return std::nullopt;
        }
        if (arg == "--auto") {
            options.automatic = true;
        } else if (arg.starts_with("--start=") && ParseStart(arg.substr(8))) {
            options.start = *ParseStart(arg.substr(8));
        } else if (arg.starts_with("--fault=") &&
                   (arg.substr(8) == "unplug" || arg.substr(8) == "silent" || arg.substr(8) == "corrupt" ||
                    arg.substr(8) == "absent")) {
            options.fault = arg.substr(8);
        } else {
            std::fprintf(stderr, "ZelUpdateTerminalDemo: unknown option %s (see --help)\n", argv[i]);
            status = 2;
            return std::nullopt;
        }
    }
    return options;
}

zel::emu::ProgrammerSetup ProgrammerFor(const Options& options) {
    zel::emu::ProgrammerSetup setup;
    setup.start = options.start;
    // Reports are counted from 1: the version query is output 1 and its answer input 1; the
    // first read-back is output 2 (command) and inputs 2 (count) and 3 to 1538 (blocks); the
    // update is output 3 (command) and outputs 4 to 1539 (blocks).
    if (options.fault == "unplug") setup.faults.unplugAtOutputReport = 4 + 768;
    if (options.fault == "silent") setup.faults.silentFromInputReport = 3 + 768;
    if (options.fault == "corrupt") setup.faults.corruptStoredBlock = 700;
    return setup;
}

bool Finished(const zel::sim::SimWindow* main) {
    if (main == nullptr || main->ended || !main->IsEnabled(IDC_BUTTON_EXIT)) return false;
    const std::string& status = main->Text(IDC_STATUS);
    return status == "Update Complete" || status == "Update Failed - Retry Update" ||
           status == "Programmer is Up-to-Date - No Update Needed";
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    const std::optional<Options> options = ParseOptions(argc, argv, status);
    if (!options) return status;

    zel::emu::RealClock clock;
    zel::sim::EmulatedHidDevices devices(clock);
    devices.AddOtherDevice();  // a mouse, say: discovery passes it over
    if (options->fault != "absent") devices.AddProgrammer(ProgrammerFor(*options));
    zel::AttachHidDevices(&devices);

    zel::term::TerminalWindowHost host(clock);
    if (options->automatic) {
        host.warningReadTime = 1s;
        // Update once a read-back has shown that one is needed (the status line is empty before).
        host.When(
            [&host] {
                const zel::sim::SimWindow* main = host.MainWindow();
                return main != nullptr && !main->ended && !host.WarningOpen() && main->IsEnabled(IDC_BUTTON_UPDATE) &&
                       !main->Text(IDC_STATUS).empty();
            },
            [&host] { host.ClickButton(IDC_BUTTON_UPDATE); });
        host.When([&host] { return Finished(host.MainWindow()); },
                  [&host] { host.After(3s, [&host] { host.ClickButton(IDC_BUTTON_EXIT); }); });
    }
    return zel::AfxWinMain(zel::theApp, host);
}
