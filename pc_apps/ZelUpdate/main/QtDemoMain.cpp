// ZelUpdateDemo: the utility in a Qt window, against an emulated programmer in real time.
//
// Composition root: QtWindowHost for the windows, EmulatedHidDevices on RealClock with one
// emulated programmer (and a mouse, which discovery passes over). The options are the demo's
// own, the same as the terminal demo's; the utility itself takes none. --version and --help are
// answered before anything else (no display needed); Qt's own options (-platform, -style, ...)
// are taken by QApplication next. ZEL_PROGRAM_NAME, the installed name, comes from the build.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/ZelUpdateApp.h"
#include "emulator/Clock.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "main/DemoProgrammer.h"
#include "main/ProgramOptions.h"
#include "main/QtSignalWatch.h"
#include "platform/qt/QtWindowHost.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "res/resource.h"

namespace {

constexpr const char* kKeys = R"(F1 or the window's context menu (right click) opens the About box.
Qt's own options (-platform NAME, -style NAME, ...) are taken as by every Qt program.)";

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
        return status != nullptr && zel::demo::IsFinalStatus(status->property("text").toString().toStdString());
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

int RunDemo(int argc, char** argv, zel::LinuxSignalGuard& guard) {
    const std::string usage = zel::demo::DemoUsage(ZEL_PROGRAM_NAME, kKeys);
    if (const std::optional<int> status =
            zel::programs::AnswerVersionOrHelp({ZEL_PROGRAM_NAME, usage}, zel::programs::Arguments(argc, argv), std::cout))
        return *status;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelUpdateDemo"));
    // QApplication has taken Qt's options out of argc and argv.
    const std::optional<zel::demo::DemoOptions> options =
        zel::demo::ParseDemoOptions(ZEL_PROGRAM_NAME, zel::programs::Arguments(argc, argv), std::cerr);
    if (!options) return 2;

    zel::emu::RealClock clock;
    // The Linux read channel as HidrawDevices opens it: its own thread drains hidraw's queue.
    zel::sim::EmulatedHidDevices devices(clock, zel::sim::ReadQueueModel::Drained());
    zel::demo::AddDemoDevices(devices, *options);
    zel::AttachHidDevices(&devices);

    zel::qt::QtWindowHost host;
    const zel::programs::QtSignalWatch watch(guard, host, ZEL_PROGRAM_NAME);
    std::optional<AutomaticUser> user;
    if (options->automatic) user.emplace(host);
    return zel::AfxWinMain(zel::theApp, host);
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT, SIGTERM, SIGHUP: the window's close request; during an update it ends after it.
    zel::LinuxSignalGuard guard;
    guard.Hold(true);
    const int status = RunDemo(argc, argv, guard);
    return guard.EndByHeldSignal(status);
}
