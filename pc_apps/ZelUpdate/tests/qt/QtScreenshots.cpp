// qt_screenshots: pictures of the Qt window for the documentation (tools/screenshots-qt.sh runs
// it under Xvfb with a window manager). Not a test: it runs the utility as the demo does, with a
// scripted user, and grabs the screen around the windows at the moments worth showing:
//   linux-main.png      the main window after the start-up read-back (an update is needed)
//   linux-update.png    during the update
//   linux-complete.png  after "Update Complete"
//   linux-about.png     the About box over the main window
//   linux-warning.png   the warning when the programmer is pulled out during an update
// Usage: qt_screenshots OUTPUT_DIRECTORY
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "emulator/Clock.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/qt/QtWindowHost.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "res/resource.h"
#include "tests/qt/QtTestSupport.h"

namespace {

using namespace zel;
using qt::test::ScriptedUser;

constexpr int kMain = IDD_ZELUPDATE_DIALOG;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class Shooter {
public:
    Shooter(qt::QtWindowHost& host, QString directory) : m_host(host), m_directory(std::move(directory)) {}

    // The screen around every open window, repainted first.
    void Shoot(const char* name) {
        QRect area;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            window->repaint();
            area |= window->frameGeometry();
        }
        QApplication::sync();
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect shot = area.adjusted(-12, -12, 12, 12).intersected(screen->geometry());
        const QString path = m_directory + "/" + name;
        const bool saved = screen->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height()).save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        m_failed |= !saved;
    }

    bool Failed() const { return m_failed; }

private:
    qt::QtWindowHost& m_host;
    QString m_directory;
    bool m_failed = false;
};

// One run of the utility against a fresh emulated programmer.
struct Run {
    explicit Run(emu::ProgrammerSetup setup) {
        ResetProgrammerLink();
        ResetContentBuffers();
        devices.AddProgrammer(setup);
        AttachHidDevices(&devices);
    }
    std::string Status() const { return qt::test::Shown(host, kMain, IDC_STATUS); }
    QPushButton* Button(int id) const { return qt::test::Button(host, kMain, id); }

    emu::RealClock clock;
    sim::EmulatedHidDevices devices{clock};
    qt::QtWindowHost host;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelUpdate"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: qt_screenshots OUTPUT_DIRECTORY\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(directory);
    bool failed = false;

    {
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        Run run(setup);
        Shooter shooter(run.host, directory);
        ScriptedUser user(std::chrono::seconds(60));
        user.Then("the read-back's status", [&] { return run.Status() == "One or More Updates Available - Update Needed"; },
                  [&] {
                      shooter.Shoot("linux-main.png");
                      QTest::mouseClick(run.Button(IDC_BUTTON_UPDATE), Qt::LeftButton);
                  });
        user.Then("the update under way", [&] { return StartsWith(run.Status(), "Updating Contents - Sending Update (4"); },
                  [&] { shooter.Shoot("linux-update.png"); });
        user.Then("\"Update Complete\"", [&] { return run.Status() == "Update Complete"; },
                  [&] {
                      shooter.Shoot("linux-complete.png");
                      QWidget* main = run.host.OpenWindow(kMain);
                      main->activateWindow();
                      QTest::keyClick(main, Qt::Key_F1);
                  });
        qint64 aboutOpened = 0;
        user.Then("the About box", [&] { return run.host.OpenWindow(IDD_ABOUTBOX) != nullptr; },
                  [&] { aboutOpened = user.ElapsedMs(); });
        user.Then("the About box drawn", [&] { return user.ElapsedMs() - aboutOpened > 300; },
                  [&] {
                      shooter.Shoot("linux-about.png");
                      QTest::keyClick(run.host.OpenWindow(IDD_ABOUTBOX), Qt::Key_Escape);
                  });
        user.Then("the About box closed", [&] { return run.host.OpenWindow(IDD_ABOUTBOX) == nullptr; },
                  [&] { run.Button(IDC_BUTTON_EXIT)->click(); });
        AfxWinMain(theApp, run.host);
        failed |= shooter.Failed() || !user.Done();
        if (!user.Done()) std::fprintf(stderr, "%s\n", user.Failure().c_str());
    }
    {
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        setup.faults.unplugAtOutputReport = 4 + 768;  // halfway through the update's blocks
        Run run(setup);
        Shooter shooter(run.host, directory);
        ScriptedUser user(std::chrono::seconds(60));
        qint64 opened = 0;
        user.Then("the read-back's status", [&] { return qt::test::Enabled(run.host, kMain, IDC_BUTTON_UPDATE); },
                  [&] { QTest::mouseClick(run.Button(IDC_BUTTON_UPDATE), Qt::LeftButton); });
        user.Then("the warning", [&] { return qt::test::OpenMessageBox() != nullptr; },
                  [&] { opened = user.ElapsedMs(); });
        user.Then("the warning drawn", [&] { return user.ElapsedMs() - opened > 300; },
                  [&] {
                      shooter.Shoot("linux-warning.png");
                      qt::test::OpenMessageBox()->button(QMessageBox::Ok)->click();
                  });
        AfxWinMain(theApp, run.host);
        failed |= shooter.Failed() || !user.Done();
        if (!user.Done()) std::fprintf(stderr, "%s\n", user.Failure().c_str());
    }
    return failed ? 1 : 0;
}
