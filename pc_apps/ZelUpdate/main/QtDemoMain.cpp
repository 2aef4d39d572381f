// ZelUpdateDemo: the utility in a Qt window, against an emulated programmer in real time.
//
// Composition root: QtWindowHost for the windows, EmulatedHidDevices on RealClock with one
// emulated programmer (and a mouse, which discovery passes over). The options are the demo's
// own, the same as the terminal demo's; the utility itself takes none. Qt's own options
// (-platform, -style, ...) are taken by QApplication first.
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
#include "platform/qt/QtWindowHost.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "res/resource.h"

namespace {

constexpr const char* kKeys = "F1 or the window's context menu (right click) opens the About box.";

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

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelUpdateDemo"));
    int status = 0;
    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
    const std::optional<zel::demo::DemoOptions> options =
        zel::demo::ParseDemoOptions("ZelUpdateDemo", arguments, kKeys, status);
    if (!options) return status;

    zel::emu::RealClock clock;
    // The Linux read channel as HidrawDevices opens it: its own thread drains hidraw's queue.
    zel::sim::EmulatedHidDevices devices(clock, zel::sim::ReadQueueModel::Drained());
    zel::demo::AddDemoDevices(devices, *options);
    zel::AttachHidDevices(&devices);

    zel::qt::QtWindowHost host;
    std::optional<AutomaticUser> user;
    if (options->automatic) user.emplace(host);
    return zel::AfxWinMain(zel::theApp, host);
}
