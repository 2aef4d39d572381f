// The whole utility in a Qt window against an emulated programmer in real time, as the demo
// runs it; a scripted user reads the widgets and clicks. Each run takes a second or two.
#include <gtest/gtest.h>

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

namespace zel::qt {
namespace {

using test::Button;
using test::Enabled;
using test::ScriptedUser;
using test::Shown;

constexpr int kMain = IDD_ZELUPDATE_DIALOG;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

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
    QtWindowHost host;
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

}  // namespace
}  // namespace zel::qt
