// ZelUpdateDemo: the utility in a Qt window, against an emulated programmer in real time.
//
// Composition root: QtWindowHost for the windows, EmulatedHidDevices on RealClock with one
// emulated programmer (and a mouse, which discovery passes over). The options are the demo's
// own, the same as the terminal demo's; the utility itself takes none. Qt's own options
// (-platform, -style, ...) are taken by QApplication first.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/qt/QtWindowHost.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "res/resource.h"

namespace {

using zel::emu::StartState;

constexpr const char* kUsage = R"(Usage: ZelUpdateDemo [--start=STATE] [--fault=FAULT] [--auto] [--help]

Runs the ZelUpdate utility in a window against an emulated QUORVA Field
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
  --auto         hands off: press Update once it is enabled, answer warnings after a
                 second, close the window a few seconds after the end
  --help         this text

F1 or the window's context menu (right click) opens the About box.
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

bool KnownFault(std::string_view name) {
    return name == "unplug" || name == "silent" || name == "corrupt" || name == "absent";
}

// Nullopt after a message: the run does not go ahead.
std::optional<Options> ParseOptions(const QStringList& arguments, int& status) {
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        const std::string_view arg = argument;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            status = 0;
            return std::nullopt;
        }
        if (arg == "--auto") {
            options.automatic = true;
        } else if (arg.starts_with("--start=") && ParseStart(arg.substr(8))) {
            options.start = *ParseStart(arg.substr(8));
        } else if (arg.starts_with("--fault=") && KnownFault(arg.substr(8))) {
            options.fault = std::string(arg.substr(8));
        } else {
            std::fprintf(stderr, "ZelUpdateDemo: unknown option %s (see --help)\n", argument.c_str());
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

// The hands-off user of --auto. It looks every 50 ms from whatever loop runs; what it does goes
// through a posted call, so a click that opens a warning box does not stop it looking.
class AutomaticUser {
public:
    explicit AutomaticUser(zel::qt::QtWindowHost& host) : m_host(host) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(50);
    }

private:
    void Look() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (m_warning != box) {
                m_warning = box;
                m_since.start();
            } else if (m_since.elapsed() >= 1000) {
                Later([box] { box->button(QMessageBox::Ok)->click(); });
            }
            return;
        }
        m_warning = nullptr;
        QWidget* main = m_host.OpenWindow(IDD_ZELUPDATE_DIALOG);
        if (main == nullptr) return;
        auto* update = qobject_cast<QPushButton*>(zel::qt::QtWindowHost::Control(main, IDC_BUTTON_UPDATE));
        auto* exit = qobject_cast<QPushButton*>(zel::qt::QtWindowHost::Control(main, IDC_BUTTON_EXIT));
        if (!m_updatePressed && update->isEnabled()) {
            m_updatePressed = true;
            Later([update] { update->click(); });
        } else if (exit->isEnabled() && Finished(main)) {
            if (!m_finished.isValid()) m_finished.start();
            if (m_finished.elapsed() >= 3000) Later([main] { main->close(); });
        }
    }

    static bool Finished(QWidget* main) {
        const auto* status = zel::qt::QtWindowHost::Control(main, IDC_STATUS);
        const QString text = status != nullptr ? status->property("text").toString() : QString();
        return text == "Update Complete" || text == "Update Failed - Retry Update" ||
               text == "Programmer is Up-to-Date - No Update Needed";
    }

    template <typename Action>
    void Later(Action action) {
        QMetaObject::invokeMethod(&m_timer, action, Qt::QueuedConnection);
    }

    zel::qt::QtWindowHost& m_host;
    QTimer m_timer;
    QMessageBox* m_warning = nullptr;
    QElapsedTimer m_since;
    QElapsedTimer m_finished;
    bool m_updatePressed = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelUpdateDemo"));
    int status = 0;
    const std::optional<Options> options = ParseOptions(QApplication::arguments(), status);
    if (!options) return status;

    zel::emu::RealClock clock;
    zel::sim::EmulatedHidDevices devices(clock);
    devices.AddOtherDevice();  // a mouse, say: discovery passes it over
    if (options->fault != "absent") devices.AddProgrammer(ProgrammerFor(*options));
    zel::AttachHidDevices(&devices);

    zel::qt::QtWindowHost host;
    std::optional<AutomaticUser> user;
    if (options->automatic) user.emplace(host);
    return zel::AfxWinMain(zel::theApp, host);
}
