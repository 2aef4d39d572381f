// ZelUpdateDemo: the utility in a Qt window, against an emulated programmer in real time.
//
// Composition root: QtWindowHost for the windows, EmulatedHidDevices on RealClock with one
// emulated programmer. The options are the demo's only (the utility itself takes none):
//   --start=STATE  what the programmer holds at the start: blank, interrupted, older (default),
//                  newer, same, or payload (same versions, different contents)
//   --help
// Qt's own options (-platform, -style, ...) are taken by QApplication first.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <QApplication>

#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/qt/QtWindowHost.h"
#include "platform/sim/EmulatedHidDevices.h"

namespace {

constexpr const char* kUsage =
    "usage: ZelUpdateDemo [--start=blank|interrupted|older|newer|same|payload]\n"
    "The QUORVA Field Programmer utility in a window, against an emulated programmer.\n"
    "  --start=STATE  what the emulated programmer holds at the start (default: older,\n"
    "                 so that an update is needed)\n";

std::optional<zel::emu::StartState> ParseStart(const std::string& name) {
    using zel::emu::StartState;
    if (name == "blank") return StartState::Blank;
    if (name == "interrupted") return StartState::Interrupted;
    if (name == "older") return StartState::Older;
    if (name == "newer") return StartState::Newer;
    if (name == "same") return StartState::Same;
    if (name == "payload") return StartState::DifferentPayload;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelUpdateDemo"));

    zel::emu::ProgrammerSetup setup;
    setup.start = zel::emu::StartState::Older;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const std::string prefix = "--start=";
        std::optional<zel::emu::StartState> start;
        if (argument.rfind(prefix, 0) == 0) start = ParseStart(argument.substr(prefix.size()));
        if (!start) {
            std::fprintf(stderr, "ZelUpdateDemo: unknown option '%s'\n%s", argument.c_str(), kUsage);
            return 2;
        }
        setup.start = *start;
    }

    zel::emu::RealClock clock;
    zel::sim::EmulatedHidDevices devices(clock);
    devices.AddProgrammer(setup);
    zel::AttachHidDevices(&devices);

    zel::qt::QtWindowHost host;
    return zel::AfxWinMain(zel::theApp, host);
}
