// The Qt window host against the window contract (platform/WindowHost.h), with a test dialog.
// These run in real time, in milliseconds.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QTest>

#include "platform/qt/QtWindowHost.h"
#include "res/resource.h"
#include "tests/qt/QtTestSupport.h"

namespace zel::qt {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;
using test::BusyWait;
using test::ScriptedUser;
using test::TestDialog;

constexpr int kMain = IDD_ZELUPDATE_DIALOG;

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Timer 8 comes due while a handler blocks; a key press that comes to wait after it, and the
// repaint of a changed text, still go before its message, as WM_TIMER waits for every other
// message.
TEST(QtWindowHostOrder, InputAndRepaintsThatWaitGoBeforeADueTimer) {
    QtWindowHost host;
    TestDialog dialog;
    PaintCounter statusPaints;
    int paintsWhenChanged = -1;
    int paintsAtTimer8 = -1;
    QTimer keyPress;  // presses Esc just after timer 8 has come due
    keyPress.setTimerType(Qt::PreciseTimer);
    keyPress.setSingleShot(true);
    QObject::connect(&keyPress, &QTimer::timeout, [&] {
        QCoreApplication::postEvent(host.OpenWindow(kMain),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    dialog.onInit = [&] {
        dialog.window->SetTimer(7, 1);
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t id) {
        dialog.window->KillTimer(id);
        if (id == 7) {
            QtWindowHost::Control(host.OpenWindow(kMain), IDC_STATUS)->installEventFilter(&statusPaints);
            dialog.window->SetItemText(IDC_STATUS, "changed");
            paintsWhenChanged = statusPaints.paints;
            dialog.window->SetTimer(8, 0);
            keyPress.start(1);
            BusyWait(5ms);
        } else {
            paintsAtTimer8 = statusPaints.paints;
            dialog.window->EndDialog(IDOK);
        }
    };
    dialog.onCommand = [](int) { return true; };  // Esc is logged, and ends nothing
    ScriptedUser watchdog;
    host.RunModal(kMain, dialog, nullptr);
    EXPECT_EQ(dialog.log, (Log{"init", "timer 7", "command 2", "timer 8"}));
    EXPECT_GT(paintsAtTimer8, paintsWhenChanged) << "the status line was repainted before the timer";
}

TEST(QtWindowHostTimers, TheOneDueFirstGoesFirstAndABlockedTimerFiresOnce) {
    QtWindowHost host;
    TestDialog dialog;
    int fives = 0;
    dialog.onInit = [&] {
        dialog.window->SetTimer(5, 2);
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t id) {
        if (id == 5 && ++fives == 1) {
            BusyWait(20ms);  // timer 5 expires about ten times
            dialog.window->SetTimer(6, 0);
        } else if (id == 5) {
            dialog.window->KillTimer(5);
        } else {
            dialog.window->KillTimer(6);
            dialog.window->EndDialog(IDOK);
        }
    };
    host.RunModal(kMain, dialog, nullptr);
    EXPECT_EQ(dialog.log, (Log{"init", "timer 5", "timer 5", "timer 6"}));
}

TEST(QtWindowHostTimers, KillingOrArmingAgainADueTimerDropsTheMessageItOwed) {
    QtWindowHost host;
    TestDialog dialog;
    QElapsedTimer rearmed;
    qint64 rearmedAfter = -1;
    dialog.onInit = [&] {
        for (std::uintptr_t id : {1, 2, 3}) dialog.window->SetTimer(id, 5);
        BusyWait(10ms);  // all three are due when the loop starts
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t id) {
        if (id == 1) {
            dialog.window->KillTimer(1);
            dialog.window->KillTimer(2);
            dialog.window->SetTimer(3, 40);
            rearmed.start();
        } else {
            rearmedAfter = rearmed.elapsed();
            dialog.window->KillTimer(id);
            dialog.window->EndDialog(IDOK);
        }
    };
    host.RunModal(kMain, dialog, nullptr);
    EXPECT_EQ(dialog.log, (Log{"init", "timer 1", "timer 3"}));
    EXPECT_GE(rearmedAfter, 35);
}

// Enter, Esc and the close request reach the dialog, which decides.
TEST(QtWindowHostInput, KeysAndCloseRequestsReachTheDialog) {
    struct Case {
        const char* name;
        std::function<void(QtWindowHost&, TestDialog&)> act;
        bool closeHandled;  // the dialog's answer to a close request
        Log expected;       // what followed "init"
        int result;         // 99: still open after the action
    };
    const auto update = [](QtWindowHost& host) { return test::Button(host, kMain, IDC_BUTTON_UPDATE); };
    const std::vector<Case> cases{
        {"Esc", [](QtWindowHost& host, TestDialog&) { QTest::keyClick(host.OpenWindow(kMain), Qt::Key_Escape); },
         false, {"command 2"}, IDCANCEL},
        {"Enter on the focused button (the first tab stop)",
         [&](QtWindowHost& host, TestDialog&) { QTest::keyClick(update(host), Qt::Key_Return); }, false,
         {"command 1008"}, 99},
        {"Enter after the focused button was disabled",
         [](QtWindowHost& host, TestDialog& dialog) {
             dialog.window->EnableItem(IDC_BUTTON_UPDATE, false);
             QTest::keyClick(host.OpenWindow(kMain), Qt::Key_Return);
         },
         false, {"command 1"}, IDOK},
        {"a click", [&](QtWindowHost& host, TestDialog&) { update(host)->click(); }, false, {"command 1008"}, 99},
        {"a click on a disabled button",
         [&](QtWindowHost& host, TestDialog& dialog) {
             dialog.window->EnableItem(IDC_BUTTON_UPDATE, false);
             QTest::mouseClick(update(host), Qt::LeftButton);
         },
         false, {}, 99},
        {"close request, default processing",
         [](QtWindowHost& host, TestDialog&) { host.OpenWindow(kMain)->close(); }, false, {"close", "command 2"}, IDCANCEL},
        {"close request the dialog drops",
         [](QtWindowHost& host, TestDialog&) { host.OpenWindow(kMain)->close(); }, true, {"close"}, 99},
    };
    for (const Case& c : cases) {
        QtWindowHost host;
        TestDialog dialog;
        dialog.onClose = [&] { return c.closeHandled; };
        ScriptedUser user;
        user.Then("the window", [&] { return host.OpenWindow(kMain) != nullptr && host.OpenWindow(kMain)->isVisible(); },
                  [&] {
                      c.act(host, dialog);
                      if (!dialog.ended) dialog.window->EndDialog(99);  // still open
                  });
        const int result = host.RunModal(kMain, dialog, nullptr);
        Log expected{"init"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(dialog.log, expected) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

// Counts Show events of the main window.
class ShowCounter final : public QObject {
public:
    int shows = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QStringLiteral("dialog102")) ++shows;
        return false;
    }
};

TEST(QtWindowHostRun, ADialogEndedByItsInitialisationIsNeverShown) {
    QtWindowHost host;
    TestDialog dialog;
    ShowCounter counter;
    QApplication::instance()->installEventFilter(&counter);
    dialog.onInit = [&] {
        dialog.window->EndDialog(42);
        return true;
    };
    EXPECT_EQ(host.RunModal(kMain, dialog, nullptr), 42);
    QApplication::instance()->removeEventFilter(&counter);
    EXPECT_EQ(counter.shows, 0);
    EXPECT_EQ(host.OpenWindow(kMain), nullptr);
    EXPECT_EQ(host.LastResult(kMain), 42);
}

// The handler that ends the dialog runs to its end, message box included; the box keeps the
// window's timers going, as every nested loop does.
TEST(QtWindowHostRun, TheRunEndsAfterTheHandlerAndAWarningKeepsTimersGoing) {
    QtWindowHost host;
    TestDialog dialog;
    int timersWhileOpen = 0;
    bool boxOpen = false;
    dialog.onInit = [&] {
        dialog.window->SetTimer(4, 5);
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t) { timersWhileOpen += boxOpen ? 1 : 0; };
    dialog.onCommand = [&](int) {
        dialog.window->EndDialog(IDOK);
        boxOpen = true;
        dialog.window->MessageBox("Error Updating Contents!", "QUORVA Field Programmer",
                                  platform::MB_OK | platform::MB_ICONWARNING);
        boxOpen = false;
        dialog.window->SetItemText(IDC_STATUS, "after the box");
        return true;
    };
    ScriptedUser user;
    user.Then("the window", [&] { return host.OpenWindow(kMain) != nullptr && host.OpenWindow(kMain)->isVisible(); },
              [&] { test::Button(host, kMain, IDC_BUTTON_UPDATE)->click(); });
    user.Then("the warning, with three timer messages behind it",
              [&] { return test::OpenMessageBox() != nullptr && timersWhileOpen >= 3; },
              [&] {
                  QMessageBox* box = test::OpenMessageBox();
                  EXPECT_EQ(box->text().toStdString(), "Error Updating Contents!");
                  EXPECT_EQ(box->windowTitle().toStdString(), "QUORVA Field Programmer");
                  EXPECT_EQ(box->icon(), QMessageBox::Warning);
                  EXPECT_EQ(box->buttons().size(), 1);
                  EXPECT_EQ(box->parentWidget(), host.OpenWindow(kMain)) << "owned by the window";
                  EXPECT_TRUE(box->isModal());
                  box->button(QMessageBox::Ok)->click();
              });
    EXPECT_EQ(host.RunModal(kMain, dialog, nullptr), IDOK);
    EXPECT_EQ(user.Failure(), "");
    EXPECT_EQ(dialog.window, nullptr) << "detached once destroyed";
}

// The system menu's stand-in: the context menu, whose appended entry also answers F1.
TEST(QtWindowHostMenu, AppendedEntriesAreInTheContextMenuAndF1SendsTheFirst) {
    QtWindowHost host;
    TestDialog dialog;
    std::vector<std::string> menu;
    dialog.onInit = [&] {
        EXPECT_TRUE(dialog.window->HasSystemMenu());
        dialog.window->AppendSystemMenuSeparator();
        dialog.window->AppendSystemMenuItem(IDM_ABOUTBOX, "&About QUORVA Field Programmer...");
        return true;
    };
    dialog.onSysCommand = [&](std::uint32_t command) { return command == IDM_ABOUTBOX; };
    ScriptedUser user;
    user.Then("the window", [&] { return host.OpenWindow(kMain) != nullptr && host.OpenWindow(kMain)->isVisible(); },
              [&] {
                  QWidget* window = host.OpenWindow(kMain);
                  EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
                  for (const QAction* action : window->actions())
                      menu.push_back(action->isSeparator() ? "-" : action->text().toStdString() + " " +
                                                                       action->shortcut().toString().toStdString());
                  window->activateWindow();
                  QTest::keyClick(window, Qt::Key_F1);
                  window->actions().at(1)->trigger();  // Close: the system's own command
              });
    host.RunModal(kMain, dialog, nullptr);
    EXPECT_EQ(menu, (Log{"Mi&nimize ", "&Close Alt+F4", "-", "&About QUORVA Field Programmer... F1"}));
    EXPECT_EQ(dialog.log, (Log{"init", "sys 16", "sys 61536", "close", "command 2"}));
}

TEST(QtWindowHostResources, IconStringsAndTextsComeBackAsGiven) {
    QtWindowHost host;
    const auto* icon = static_cast<const QIcon*>(host.LoadIcon(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->availableSizes().contains(QSize(32, 32)));
    EXPECT_TRUE(icon->availableSizes().contains(QSize(16, 16)));
    EXPECT_EQ(host.LoadIcon(999), nullptr);
    EXPECT_EQ(host.LoadString(IDS_ABOUTBOX), "&About QUORVA Field Programmer...");
    EXPECT_EQ(host.LoadString(999), "");

    TestDialog dialog;
    dialog.onInit = [&] {
        dialog.window->SetIcon(platform::IconSize::Big, icon);
        const std::string bytes = "Firmware \x80\xE9\xFF &x";
        dialog.window->SetItemText(IDC_STATUS, bytes);
        EXPECT_EQ(dialog.window->GetItemText(IDC_STATUS), bytes);
        EXPECT_EQ(test::Shown(host, kMain, IDC_STATUS), QString::fromLatin1("Firmware \x80\xE9\xFF x").toStdString());
        dialog.window->SetItemText(IDC_STATUS, std::string("cut\0here", 8));
        EXPECT_EQ(dialog.window->GetItemText(IDC_STATUS), "cut");
        EXPECT_FALSE(host.OpenWindow(kMain)->windowIcon().isNull());
        dialog.window->EndDialog(IDOK);
        return true;
    };
    host.RunModal(kMain, dialog, nullptr);
}

// DrawIcon draws the icon's pixels where it is told, inside the paint event.
TEST(QtWindowHostPaint, DrawIconDrawsTheIconAtThePoint) {
    QtWindowHost host;
    const auto* icon = static_cast<const QIcon*>(host.LoadIcon(IDR_MAINFRAME));
    TestDialog dialog;
    dialog.onPaint = [&] {
        platform::PaintDc dc = dialog.window->BeginPaint();
        dialog.window->EraseIconBackground(dc);
        dialog.window->DrawIcon(dc, 5, 7, icon);
        dialog.window->EndPaint(dc);
        return true;
    };
    QImage drawn;
    dialog.onInit = [&] {
        EXPECT_EQ(dialog.window->BeginPaint(), nullptr) << "no painting outside a paint event";
        return true;
    };
    ScriptedUser user;
    user.Then("the window", [&] { return host.OpenWindow(kMain) != nullptr && host.OpenWindow(kMain)->isVisible(); },
              [&] {
                  // The controls would draw over the icon.
                  for (QWidget* child : host.OpenWindow(kMain)->findChildren<QWidget*>()) child->hide();
                  drawn = host.OpenWindow(kMain)->grab(QRect(5, 7, 32, 32)).toImage();
                  dialog.window->EndDialog(IDOK);
              });
    host.RunModal(kMain, dialog, nullptr);
    const QImage expected = icon->pixmap(QSize(32, 32)).toImage();
    ASSERT_EQ(drawn.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(expected.pixel(x, y)) == 255 && drawn.pixel(x, y) != expected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
}

// ---- The session's end ------------------------------------------------------------------

class RecordingHold final : public platform::SessionEndHold {
public:
    void HoldSessionEnd(const std::string& reason) override { calls.push_back(reason); }
    Log calls;
};

// What the windows hold goes to every hold the host was given, each change once; a second
// window's end leaves the first one's hold alone, and a window that ends holding lets go.
TEST(QtWindowHostSession, TheWindowsHoldOnTheSessionsEndGoesToTheHoldsGiven) {
    RecordingHold logind, portal;
    QtWindowHostOptions options;
    options.sessionHolds = {&logind, &portal};
    QtWindowHost host(options);
    TestDialog dialog, about;
    Log whileAboutOpen, afterAbout;
    about.onInit = [&] {
        whileAboutOpen = logind.calls;
        about.window->EndDialog(IDOK);
        return true;
    };
    dialog.onInit = [&] {
        dialog.window->HoldSessionEnd("Updating the programmer");
        dialog.window->HoldSessionEnd("Updating the programmer");  // held already
        host.RunModal(IDD_ABOUTBOX, about, dialog.window);
        afterAbout = logind.calls;
        dialog.window->HoldSessionEnd("");
        dialog.window->HoldSessionEnd("Updating the programmer");
        dialog.window->EndDialog(IDOK);
        return true;
    };
    host.RunModal(kMain, dialog, nullptr);
    EXPECT_EQ(whileAboutOpen, (Log{"Updating the programmer"}));
    EXPECT_EQ(afterAbout, (Log{"Updating the programmer"}));
    const Log expected{"Updating the programmer", "", "Updating the programmer", ""};
    EXPECT_EQ(logind.calls, expected);
    EXPECT_EQ(portal.calls, expected);
}

}  // namespace
}  // namespace zel::qt
