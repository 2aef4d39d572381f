// ZelUpdateTerminal: the utility in a text terminal, on the programmer plugged into this
// machine (hidraw). Like the utility on Windows it takes no command line: it answers --version
// and --help and refuses anything else. ZEL_PROGRAM_NAME, the installed name, comes from the build.
// During an update a logind lock holds shutdowns and suspends back (not in a statically linked
// build, made for a guest without logind: there is no static libsystemd).
#include <iostream>
#include <optional>

#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "link/ProgrammerLink.h"
#include "main/ProgramOptions.h"
#include "main/TerminalUpdateStops.h"
#include "platform/linux/HidrawDevices.h"
#include "platform/linux/LinuxSignalGuard.h"
#include "platform/terminal/TerminalWindowHost.h"
#if defined(ZEL_HAVE_INHIBITORS)
#include "platform/linux/LogindInhibitor.h"
#endif

namespace {

constexpr const char* kUsage = R"(Usage: )" ZEL_PROGRAM_NAME R"( [--help] [--version]

Updates the stored contents of the QUORVA Field Programmer plugged into this machine, in a text
terminal. It finds the programmer, reads its contents back and shows how its three regions stand
against the images it carries; Update writes them and reads them back to verify them.

Keys: u Update, x Exit, a About, q close the window, Enter, Esc;
on a warning Enter, Space or o is OK. Ctrl-C leaves at once, except during an update:
then the update and its verification are finished first.
When the input or the output is not a terminal, every change is written as one line instead.

  --help     this text
  --version  the program's name and version
)";

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = zel::programs::AnswerOptionsOfAProgramWithoutOptions(
            {ZEL_PROGRAM_NAME, kUsage}, zel::programs::Arguments(argc, argv), std::cout, std::cerr))
        return *status;

    // SIGINT, SIGTERM, SIGHUP: the window's close request; during an update it ends after it,
    // and then by the signal. Ctrl-Z during an update stops it once the update has ended.
    zel::LinuxSignalGuard signals;
    signals.Hold(true);
    zel::emu::RealClock clock;
    zel::HidrawDevices devices;
    zel::AttachHidDevices(&devices);
#if defined(ZEL_HAVE_INHIBITORS)
    zel::LogindInhibitor sessionHold(ZEL_PROGRAM_NAME);
    zel::platform::SessionEndHold* const hold = &sessionHold;
#else
    zel::platform::SessionEndHold* const hold = nullptr;
#endif
    {
        zel::term::TerminalWindowHost host(
            clock, {.signals = &signals, .programName = ZEL_PROGRAM_NAME, .sessionHold = hold});
        zel::programs::HoldStopsWhileUpdating(host, signals);
        zel::AfxWinMain(zel::theApp, host);
    }  // the terminal is put back here
    return signals.EndByHeldSignal(0);
}
