// The whole utility in a Qt window against an emulated programmer in real time, as the demo
// runs it; a scripted user reads the widgets and clicks. Each run takes a second or two.
#include <gtest/gtest.h>

#include <QTest>

#include <signal.h>

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "emulator/Clock.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "main/QtSignalWatch.h"
#include "platform/qt/QtWindowHost.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "res/resource.h"
#include "tests/qt/QtTestSupport.h"

namespace zel::qt {
namespace {

using test::Button;
using test::Enabled;
using test::ScriptedUser;
using test::Shown;

constexpr int kMain = IDD_ZELUPDATE_DIALOG;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// What the host asks of the system about the session's end.
class RecordingHold final : public platform::SessionEndHold {
public:
    void HoldSessionEnd(const std::string& reason) override { calls.push_back(reason); }
    std::vector<std::string> calls;
};

class QtDemo : public testing::Test {
protected:
    QtDemo() {
        ResetProgrammerLink();
        ResetContentBuffers();
    }
    ~QtDemo() override { ResetProgrammerLink(); }

    // One programmer that answers as fast as the utility asks (the window's 5 ms timers pace the
    // run), holding what `start` says.
    sim::EmulatedHidDevices::DeviceId AddProgrammer(emu::StartState start, std::string firmware = "FP V2.31") {
        emu::ProgrammerSetup setup;
        setup.start = start;
        setup.firmwareText = std::move(firmware);
        setup.timing = emu::ProgrammerTiming::Instant();
        const auto id = devices.AddProgrammer(setup);
        AttachHidDevices(&devices);
        return id;
    }

    void Run() { AfxWinMain(theApp, host); }

    bool MainShown() const { return host.OpenWindow(kMain) != nullptr && host.OpenWindow(kMain)->isVisible(); }
    std::string Status() const { return Shown(host, kMain, IDC_STATUS); }

    emu::RealClock clock;
    sim::EmulatedHidDevices devices{clock};
    RecordingHold sessionHold;
    QtWindowHost host{QtWindowHostOptions{.sessionHolds = {&sessionHold}}};
};

TEST_F(QtDemo, UpdateRunsToCompleteWhileCloseEnterAndEscAreRefused) {
    const auto programmer = AddProgrammer(emu::StartState::Older);
    const auto current = [&](int id) { return Shown(host, kMain, id); };
    ScriptedUser user;
    user.Then("the read-back's status",
              [&] { return Status() == "One or More Updates Available - Update Needed"; },
              [&] {
                  EXPECT_TRUE(Enabled(host, kMain, IDC_BUTTON_UPDATE));
                  EXPECT_NE(current(IDC_CURRENT_CHARGER), current(IDC_LATEST_CHARGER)) << "the older region";
                  EXPECT_EQ(current(IDC_CURRENT_DISPLAY), current(IDC_LATEST_DISPLAY));
                  EXPECT_EQ(current(IDC_CURRENT_PROGRAMMER), current(IDC_LATEST_PROGRAMMER));
                  QTest::mouseClick(Button(host, kMain, IDC_BUTTON_UPDATE), Qt::LeftButton);
              });
    user.Then("a sending progress line", [&] { return StartsWith(Status(), "Updating Contents - Sending Update ("); },
              [&] {
                  QWidget* window = host.OpenWindow(kMain);
                  EXPECT_FALSE(Enabled(host, kMain, IDC_BUTTON_UPDATE));
                  EXPECT_FALSE(Enabled(host, kMain, IDC_BUTTON_EXIT));
                  window->close();
                  QTest::keyClick(window, Qt::Key_Escape);
                  QTest::keyClick(window, Qt::Key_Return);
                  EXPECT_TRUE(MainShown());
                  EXPECT_EQ(sessionHold.calls, std::vector<std::string>{"Updating the programmer"});
              });
    user.Then("a verification progress line",
              [&] { return StartsWith(Status(), "Retrieving Contents for Update Verification ("); }, [] {});
    user.Then("\"Update Complete\"", [&] { return Status() == "Update Complete"; },
              [&] {
                  EXPECT_EQ(current(IDC_CURRENT_CHARGER), current(IDC_LATEST_CHARGER));
                  EXPECT_EQ(current(IDC_CURRENT_DISPLAY), current(IDC_LATEST_DISPLAY));
                  EXPECT_EQ(current(IDC_CURRENT_PROGRAMMER), current(IDC_LATEST_PROGRAMMER));
                  EXPECT_FALSE(Enabled(host, kMain, IDC_BUTTON_UPDATE));
                  EXPECT_TRUE(Enabled(host, kMain, IDC_BUTTON_EXIT));
                  host.OpenWindow(kMain)->close();  // now it ends the dialog
              });
    Run();
    EXPECT_EQ(user.Failure(), "");
    EXPECT_EQ(host.LastResult(kMain), IDCANCEL);
    EXPECT_EQ(devices.Programmer(programmer).Contents(), UpdateContents);
    EXPECT_EQ(devices.Programmer(programmer).Violations(), std::vector<std::string>{});
    // Held from the press to the verification's end.
    EXPECT_EQ(sessionHold.calls, (std::vector<std::string>{"Updating the programmer", ""}));
}

TEST_F(QtDemo, AWarningIsModalStopsTheTimersAndDismissingItEndsTheDialog) {
    const auto programmer = AddProgrammer(emu::StartState::Older);
    std::string statusAtWarning;
    qint64 warningOpenedAt = 0;
    ScriptedUser user;
    user.Then("a read-back progress line",
              [&] { return StartsWith(Status(), "Retrieving Contents for Version Comparison ("); },
              [&] { devices.Unplug(programmer); });
    user.Then("the warning", [&] { return test::OpenMessageBox() != nullptr; },
              [&] {
                  QMessageBox* box = test::OpenMessageBox();
                  EXPECT_EQ(box->text().toStdString(), "Error Retrieving Contents!");
                  EXPECT_EQ(box->windowTitle().toStdString(), "QUORVA Field Programmer");
                  EXPECT_EQ(box->icon(), QMessageBox::Warning);
                  EXPECT_EQ(box->buttons().size(), 1);
                  EXPECT_EQ(QApplication::activeModalWidget(), box) << "the main window takes no input";
                  statusAtWarning = Status();
                  warningOpenedAt = user.ElapsedMs();
              });
    user.Then("300 ms with the warning open", [&] { return user.ElapsedMs() - warningOpenedAt >= 300; },
              [&] {
                  EXPECT_EQ(host.ArmedTimerCount(kMain), 0u) << "the engines' timers were killed";
                  EXPECT_EQ(Status(), statusAtWarning) << "no engine step ran behind the warning";
                  ASSERT_NE(test::OpenMessageBox(), nullptr);
                  test::OpenMessageBox()->button(QMessageBox::Ok)->click();
              });
    Run();
    EXPECT_EQ(user.Failure(), "");
    EXPECT_EQ(host.LastResult(kMain), IDOK);
    EXPECT_EQ(host.OpenWindow(kMain), nullptr);
}

TEST_F(QtDemo, TheAboutBoxOpensOnF1WhileTheReadbackGoesOnBehindIt) {
    AddProgrammer(emu::StartState::Same, "V0.1.18 Jun 30 2004");
    std::string statusAtOpening;
    const auto aboutOpen = [&] { return host.OpenWindow(IDD_ABOUTBOX) != nullptr; };
    ScriptedUser user;
    user.Then("a read-back progress line",
              [&] { return StartsWith(Status(), "Retrieving Contents for Version Comparison ("); },
              [&] {
                  host.OpenWindow(kMain)->activateWindow();
                  QTest::keyClick(host.OpenWindow(kMain), Qt::Key_F1);
              });
    user.Then("the About box", [&] { return aboutOpen() && host.OpenWindow(IDD_ABOUTBOX)->isVisible(); },
              [&] {
                  statusAtOpening = Status();
                  EXPECT_EQ(Shown(host, IDD_ABOUTBOX, IDC_SOFTWARE_VERSION), "Software V1.12 Nov 12, 2019");
                  EXPECT_EQ(Shown(host, IDD_ABOUTBOX, IDC_FIRMWARE_VERSION), "Firmware V1.0 Jun 30 2004");
                  EXPECT_EQ(QApplication::activeModalWidget(), host.OpenWindow(IDD_ABOUTBOX));
              });
    user.Then("a new progress line behind the About box",
              [&] { return aboutOpen() && Status() != statusAtOpening; },
              [&] { QTest::keyClick(host.OpenWindow(IDD_ABOUTBOX), Qt::Key_Escape); });
    user.Then("the read-back's status", [&] { return !aboutOpen() && Status() == "Programmer is Up-to-Date - No Update Needed"; },
              [&] {
                  EXPECT_FALSE(Enabled(host, kMain, IDC_BUTTON_UPDATE));
                  Button(host, kMain, IDC_BUTTON_EXIT)->click();
              });
    Run();
    EXPECT_EQ(user.Failure(), "");
    EXPECT_EQ(host.LastResult(IDD_ABOUTBOX), IDCANCEL);
    EXPECT_EQ(host.LastResult(kMain), IDOK);
}

// SIGTERM raised at the test process while the guard holds it, seen through the programs'
// QSocketNotifier: during an update the window ends once the update is complete; during the
// read-back, or with a warning open, it ends at once.
TEST_F(QtDemo, ATerminationSignalEndsTheWindowOnceNoUpdateRuns) {
    struct Case {
        const char* name;
        const char* signalAt;  // the status line prefix
        bool pressUpdate;
        bool unplug;           // the programmer goes: a warning is open when the signal comes
        bool updated;
    };
    const Case cases[] = {
        {"reading", "Retrieving Contents for Version Comparison (", false, false, false},
        {"sending", "Updating Contents - Sending Update (", true, false, true},
        {"verifying", "Retrieving Contents for Update Verification (", true, false, true},
        {"warning", "", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgrammerLink();
        ResetContentBuffers();
        sim::EmulatedHidDevices caseDevices{clock};
        emu::ProgrammerSetup setup;
        setup.start = emu::StartState::Older;
        setup.timing = emu::ProgrammerTiming::Instant();
        const auto programmer = caseDevices.AddProgrammer(setup);
        AttachHidDevices(&caseDevices);
        QtWindowHost caseHost;
        LinuxSignalGuard guard;
        guard.Hold(true);
        const programs::QtSignalWatch watch(guard, caseHost, "zelupdate-demo");
        int told = 0;
        caseHost.onTerminationDropped = [&] { ++told; };
        const auto status = [&] { return Shown(caseHost, kMain, IDC_STATUS); };

        ScriptedUser user;
        if (c.pressUpdate)
            user.Then("Update enabled", [&] { return Enabled(caseHost, kMain, IDC_BUTTON_UPDATE); },
                      [&] { Button(caseHost, kMain, IDC_BUTTON_UPDATE)->click(); });
        if (c.unplug) {
            user.Then("a read-back progress line",
                      [&] { return StartsWith(status(), "Retrieving Contents for Version Comparison ("); },
                      [&] { caseDevices.Unplug(programmer); });
            user.Then("the warning", [&] { return test::OpenMessageBox() != nullptr; }, [] { ::raise(SIGTERM); });
        } else {
            user.Then(c.signalAt, [&] { return StartsWith(status(), c.signalAt); }, [] { ::raise(SIGTERM); });
        }
        AfxWinMain(theApp, caseHost);
        EXPECT_EQ(user.Failure(), "");
        EXPECT_EQ(guard.HeldSignal(), SIGTERM);
        EXPECT_EQ(caseHost.OpenWindow(kMain), nullptr);
        EXPECT_EQ(caseHost.LastResult(kMain), c.unplug ? IDOK : IDCANCEL);
        EXPECT_EQ(told, c.updated ? 1 : 0);
        EXPECT_EQ(caseDevices.Programmer(programmer).Contents() == UpdateContents, c.updated);
        EXPECT_EQ(caseDevices.Programmer(programmer).DataReportsDue(), 0u) << "ended in the middle of a write";
        ResetProgrammerLink();
    }
}

}  // namespace
}  // namespace zel::qt
