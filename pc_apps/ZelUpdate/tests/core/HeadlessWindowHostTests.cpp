// The window system without a screen (HeadlessWindowHost) on SimClock: the message loop every scenario runs on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/framework/DialogFramework.h"
#include "platform/sim/SimClock.h"
#include "platform/headless/HeadlessWindowHost.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A dialog whose handlers the test writes.
class ProbeDialog : public CDialog {
public:
    ProbeDialog() : CDialog(IDD_ZELUPDATE_DIALOG) {}

    std::function<void(ProbeDialog&)> init;
    std::function<void(ProbeDialog&, std::uintptr_t)> timer;
    std::function<void(ProbeDialog&)> close;
    std::vector<int> commands;

protected:
    bool OnCmdMsg(int id) override {
        commands.push_back(id);
        return CDialog::OnCmdMsg(id);
    }
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        if (init) init(*this);
        return true;
    }
    void OnTimer(std::uintptr_t id) override {
        if (timer) timer(*this, id);
        CDialog::OnTimer(id);
    }
    void OnClose() override {
        if (close) close(*this);
        CDialog::OnClose();
    }
};

class HeadlessWindowHostTest : public ::testing::Test {
protected:
    HeadlessWindowHostTest() { m_previous = AfxSetWindowHost(&host); }
    ~HeadlessWindowHostTest() override { AfxSetWindowHost(m_previous); }

    // Fired timers with their times, in ms.
    std::vector<std::pair<std::uintptr_t, long>> fired;
    void Log(std::uintptr_t id) {
        fired.emplace_back(id, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now()).count()));
    }

    sim::SimClock clock;
    headless::HeadlessWindowHost host{clock};

private:
    platform::WindowHost* m_previous;
};

TEST_F(HeadlessWindowHostTest, TimersFireInDueOrderThenArmingOrder) {
    ProbeDialog dialog;
    dialog.init = [](ProbeDialog& d) {
        d.SetTimer(3, 10);
        d.SetTimer(1, 5);
        d.SetTimer(2, 10);
        d.SetTimer(3, 10);  // re-armed: replaces the first one and now comes after 2
    };
    dialog.timer = [&](ProbeDialog& d, std::uintptr_t id) {
        d.KillTimer(id);
        Log(id);
        if (id == 2) d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(fired, (std::vector<std::pair<std::uintptr_t, long>>{{1, 5}, {2, 10}}));
}

TEST_F(HeadlessWindowHostTest, QueueIsReadAgainAfterEveryCallback) {
    ProbeDialog dialog;
    dialog.init = [](ProbeDialog& d) {
        d.SetTimer(1, 5);
        d.SetTimer(2, 5);
    };
    dialog.timer = [&](ProbeDialog& d, std::uintptr_t id) {
        Log(id);
        if (id == 1) {
            d.KillTimer(1);
            d.KillTimer(2);  // due at the same instant, but killed: never fires
            d.SetTimer(3, 0);
        } else {
            d.EndDialog(IDOK);
        }
    };
    dialog.DoModal();
    EXPECT_EQ(fired, (std::vector<std::pair<std::uintptr_t, long>>{{1, 5}, {3, 5}}));
}

TEST_F(HeadlessWindowHostTest, TimersRepeatAndAnOverdueOneFiresOnce) {
    ProbeDialog dialog;
    dialog.init = [](ProbeDialog& d) { d.SetTimer(7, 5); };
    dialog.timer = [&](ProbeDialog& d, std::uintptr_t id) {
        Log(id);
        if (fired.size() == 2) clock.Advance(23ms);  // a handler that blocks for 23 ms
        if (fired.size() == 4) d.EndDialog(IDCANCEL);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(fired, (std::vector<std::pair<std::uintptr_t, long>>{{7, 5}, {7, 10}, {7, 33}, {7, 38}}));
}

TEST_F(HeadlessWindowHostTest, WarningLoopKeepsDispatchingTimersAndTakesNoOtherInput) {
    host.warningReadTime = 50ms;
    ProbeDialog dialog;
    bool afterWarning = false;
    dialog.init = [](ProbeDialog& d) { d.SetTimer(1, 20); };
    dialog.timer = [&](ProbeDialog& d, std::uintptr_t id) {
        Log(id);
        if (fired.size() == 1) {
            d.MessageBox("text", "caption", platform::MB_OK | platform::MB_ICONWARNING);
            afterWarning = true;
            d.KillTimer(1);
            d.EndDialog(IDOK);
        }
    };
    host.At(30ms, [&] { host.ClickButton(IDC_BUTTON_EXIT); });
    dialog.DoModal();
    ASSERT_EQ(host.Warnings().size(), 1u);
    EXPECT_EQ(host.Warnings()[0].opened, 20ms);
    EXPECT_EQ(host.Warnings()[0].closed, 70ms);
    EXPECT_TRUE(afterWarning);
    // The timer went on inside the warning's loop: 40 and 60 ms.
    EXPECT_EQ(fired, (std::vector<std::pair<std::uintptr_t, long>>{{1, 20}, {1, 40}, {1, 60}}));
    // The click on the main window while the warning was open found no taker.
    const auto refused = std::count_if(host.Events().begin(), host.Events().end(), [](const headless::Event& e) {
        return e.kind == headless::Event::Kind::UserRefused && e.control == IDC_BUTTON_EXIT;
    });
    EXPECT_EQ(refused, 1);
}

TEST_F(HeadlessWindowHostTest, CloseRequestBecomesTheCancelCommand) {
    ProbeDialog dialog;
    host.After(1ms, [&] { host.RequestClose(); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.commands, std::vector<int>{IDCANCEL});
}

TEST_F(HeadlessWindowHostTest, EnterPressesTheFocusedButtonElseSendsOk) {
    ProbeDialog dialog;
    // The first enabled tab stop gets the focus: Update. Enter presses it (no handler here).
    host.After(1ms, [&] { host.PressEnter(); });
    // A disabled focused button loses the focus: Enter is then the OK command.
    host.After(2ms, [&] {
        dialog.EnableDlgItem(IDC_BUTTON_UPDATE, false);
        host.PressEnter();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.commands, (std::vector<int>{IDC_BUTTON_UPDATE, IDOK}));
}

TEST_F(HeadlessWindowHostTest, DisabledButtonTakesNoClick) {
    ProbeDialog dialog;
    dialog.init = [](ProbeDialog& d) { d.EnableDlgItem(IDC_BUTTON_EXIT, false); };
    host.After(1ms, [&] { host.ClickButton(IDC_BUTTON_EXIT); });
    host.After(2ms, [&] { host.PressEsc(); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.commands, std::vector<int>{IDCANCEL});
}

// A hold on the session's end is recorded when it changes, and goes with the window.
TEST_F(HeadlessWindowHostTest, SessionEndHoldIsRecordedAndLiftedByTheWindowsEnd) {
    ProbeDialog dialog;
    dialog.init = [](ProbeDialog& d) {
        d.HoldSessionEnd("busy");
        d.HoldSessionEnd("busy");  // already held: no change
        d.HoldSessionEnd("");
        d.HoldSessionEnd("busy again");
        d.EndDialog(IDOK);
    };
    dialog.DoModal();
    std::vector<std::string> holds;
    for (const headless::Event& e : host.Events())
        if (e.kind == headless::Event::Kind::SessionEndHeld) holds.push_back(e.text);
    EXPECT_EQ(holds, (std::vector<std::string>{"busy", "", "busy again", ""}));
    EXPECT_EQ(host.MainWindow()->sessionEndHold, "");
}

// What the open windows hold is told as it changes: the oldest holding window's reason, which a
// second window's hold and end leave alone.
TEST_F(HeadlessWindowHostTest, TheWindowsHoldIsToldAsItChanges) {
    std::vector<std::string> told;
    host.onSessionEndHold = [&](const std::string& reason) { told.push_back(reason); };
    ProbeDialog dialog;
    dialog.init = [&](ProbeDialog& d) {
        d.HoldSessionEnd("busy");
        ProbeDialog second;
        second.init = [](ProbeDialog& s) {
            s.HoldSessionEnd("busy too");
            s.EndDialog(IDOK);
        };
        second.DoModal();
        d.HoldSessionEnd("busy");
        d.EndDialog(IDOK);
    };
    dialog.DoModal();
    EXPECT_EQ(told, (std::vector<std::string>{"busy", ""}));
}

TEST_F(HeadlessWindowHostTest, WalkingAwayEndsTheRunInsteadOfHanging) {
    ProbeDialog dialog;
    EXPECT_EQ(dialog.DoModal(), headless::kStuckResult);
    EXPECT_TRUE(host.Stuck());
}

}  // namespace
}  // namespace zel
