// Win32WindowHost on real windows (under Wine in the cross build): the DLGPROC's routing and
// default processing, centring, items, timers, the system menu, the warning box, icons, painting,
// the answer to the end of the session and the resources. The dialogs come from this test
// program's own copy of the resources.
#include "platform/win32/Win32WindowHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Win32Handles.h"
#include "res/resource.h"
#include "tests/win32/ShutdownBlockReasonsProbe.h"
#include "tests/win32/WindowProbe.h"

namespace zel::win32 {
namespace {

using platform::DialogWindow;
using platform::IconHandle;
using namespace zel::win32::test;

constexpr std::uintptr_t kWatchdogTimer = 9001;  // ends a run that hangs
constexpr std::uintptr_t kQuietTimer = 9002;     // ends a run in which nothing more happens
constexpr int kWatchdogResult = -99;
constexpr int kQuietResult = -42;
constexpr UINT kQuietMs = 300;
constexpr int kEndCommand = 4242;

// A dialog whose handlers are the test's. Every call is logged; a handler the test leaves empty
// asks for default processing, as the framework's base handlers do.
class ScriptedDialog final : public platform::DialogMessages {
public:
    std::function<bool()> onInit;
    std::function<bool(int)> onCommand;
    std::function<bool(std::uint32_t)> onSysCommand;
    std::function<bool(std::uintptr_t)> onTimer;
    std::function<bool()> onClose;
    std::function<bool()> onPaint;
    IconHandle dragIcon = nullptr;

    DialogWindow* window = nullptr;
    std::vector<std::string> log;
    int attaches = 0;
    int detaches = 0;

    HWND Hwnd() const { return Win32WindowHost::WindowOf(window); }
    // Ends the run after kQuietMs unless something else ends it first.
    void EndWhenQuiet() { window->SetTimer(kQuietTimer, kQuietMs); }

    void Attach(DialogWindow* attached) override {
        window = attached;
        ++(attached != nullptr ? attaches : detaches);
    }
    bool OnInitDialog() override {
        log.push_back("init");
        window->SetTimer(kWatchdogTimer, 10000);
        return onInit ? onInit() : true;
    }
    bool OnCommand(int id) override {
        log.push_back("command " + std::to_string(id));
        if (id == kEndCommand) {
            window->EndDialog(kEndCommand);
            return true;
        }
        return onCommand && onCommand(id);
    }
    bool OnSysCommand(std::uint32_t command, std::int32_t) override {
        log.push_back("syscommand " + std::to_string(command));
        return onSysCommand && onSysCommand(command);
    }
    bool OnTimer(std::uintptr_t id) override {
        if (id == kWatchdogTimer || id == kQuietTimer) {
            window->KillTimer(id);
            window->EndDialog(id == kWatchdogTimer ? kWatchdogResult : kQuietResult);
            return true;
        }
        log.push_back("timer " + std::to_string(id));
        return onTimer && onTimer(id);
    }
    bool OnClose() override {
        log.push_back("close");
        return onClose && onClose();
    }
    bool OnPaint() override { return onPaint && onPaint(); }
    IconHandle OnQueryDragIcon() override { return dragIcon; }
};

using Log = std::vector<std::string>;

// Ends the dialog with the id of the command it is sent, as the framework's OK and Cancel do.
bool EndWithCommand(ScriptedDialog& dialog, int id) {
    dialog.window->EndDialog(id);
    return true;
}

class Win32WindowHostTest : public ::testing::Test {
protected:
    Win32WindowHost host;
};

TEST_F(Win32WindowHostTest, RunsTheTemplateModallyAndReturnsTheEndResult) {
    ScriptedDialog dialog;
    HWND during = nullptr;
    dialog.onInit = [&] {
        during = dialog.Hwnd();
        EXPECT_EQ(WindowText(during), "QUORVA Field Programmer");
        EXPECT_EQ(dialog.window->GetItemText(IDC_BUTTON_UPDATE), "Update");
        PostMessageA(during, WM_COMMAND, MAKEWPARAM(kEndCommand, BN_CLICKED), 0);
        return true;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), kEndCommand);
    EXPECT_EQ(dialog.attaches, 1);
    EXPECT_EQ(dialog.detaches, 1);
    EXPECT_EQ(dialog.window, nullptr);
    EXPECT_FALSE(IsWindow(during)) << "the window is destroyed before RunModal returns";
}

TEST_F(Win32WindowHostTest, MissingTemplateRunsNothing) {
    ScriptedDialog dialog;
    EXPECT_EQ(host.RunModal(4711, dialog, nullptr), -1);
    EXPECT_EQ(dialog.attaches, 0);
    EXPECT_TRUE(dialog.log.empty());
}

// What becomes of a message, by what the handlers answer. Default processing is the dialog
// manager's: a close request becomes IDCANCEL, SC_CLOSE becomes a close request.
struct RoutingCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool closeHandled;
    bool sysCommandHandled;
    Log expectedLog;
    int expectedResult;

    friend void PrintTo(const RoutingCase& c, std::ostream* out) { *out << c.name; }
};

class RoutingTest : public Win32WindowHostTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, HandlersAndDefaultProcessing) {
    const RoutingCase& c = GetParam();
    ScriptedDialog dialog;
    dialog.onClose = [&] { return c.closeHandled; };
    dialog.onSysCommand = [&](std::uint32_t) { return c.sysCommandHandled; };
    dialog.onCommand = [&](int id) { return EndWithCommand(dialog, id); };
    dialog.onInit = [&] {
        PostMessageA(dialog.Hwnd(), c.message, c.wParam, 0);
        dialog.EndWhenQuiet();
        return true;
    };
    const int result = host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr);
    Log expected{"init"};
    expected.insert(expected.end(), c.expectedLog.begin(), c.expectedLog.end());
    EXPECT_EQ(dialog.log, expected);
    EXPECT_EQ(result, c.expectedResult);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RoutingTest,
    ::testing::Values(
        RoutingCase{"CloseHandledIsDropped", WM_CLOSE, 0, true, false, {"close"}, kQuietResult},
        RoutingCase{"CloseUnhandledBecomesCancel", WM_CLOSE, 0, false, false, {"close", "command 2"}, IDCANCEL},
        RoutingCase{"ScCloseUnhandledBecomesCloseThenCancel", WM_SYSCOMMAND, SC_CLOSE, false, false,
                    {"syscommand 61536", "close", "command 2"}, IDCANCEL},
        RoutingCase{"ScCloseHandledGoesNoFurther", WM_SYSCOMMAND, SC_CLOSE, false, true, {"syscommand 61536"},
                    kQuietResult},
        RoutingCase{"AboutCommandReachesTheHandler", WM_SYSCOMMAND, IDM_ABOUTBOX, false, false, {"syscommand 16"},
                    kQuietResult},
        RoutingCase{"ButtonClick", WM_COMMAND, MAKEWPARAM(IDC_BUTTON_EXIT, BN_CLICKED), false, false,
                    {"command 1009"}, IDC_BUTTON_EXIT},
        RoutingCase{"OtherNotificationsAreNotCommands", WM_COMMAND, MAKEWPARAM(IDC_BUTTON_EXIT, BN_SETFOCUS), false,
                    false, {}, kQuietResult}),
    [](const ::testing::TestParamInfo<RoutingCase>& info) { return std::string(info.param.name); });

// Enter and Esc, through the dialog manager of the modal loop.
struct KeyCase {
    const char* name;
    WPARAM key;
    int focusedButton;     // 0: none given the focus
    bool disableFocused;   // disable the focused button before the key
    int expectedCommand;

    friend void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }
};

class KeyTest : public Win32WindowHostTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, KeysBecomeCommands) {
    const KeyCase& c = GetParam();
    ScriptedDialog dialog;
    dialog.onCommand = [&](int id) { return EndWithCommand(dialog, id); };
    dialog.onTimer = [&](std::uintptr_t id) {
        dialog.window->KillTimer(id);
        PostMessageA(GetFocus(), WM_KEYDOWN, c.key, 0);
        return true;
    };
    dialog.onInit = [&] {
        const HWND hwnd = dialog.Hwnd();
        HWND target = hwnd;
        if (c.focusedButton != 0) {
            // As the Tab key moves it: through the dialog manager, which also makes the
            // focused push button the default one.
            target = GetDlgItem(hwnd, c.focusedButton);
            SendMessageA(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
            EXPECT_EQ(GetFocus(), target);
            if (c.disableFocused) {
                dialog.window->EnableItem(c.focusedButton, false);
                EXPECT_NE(GetFocus(), target) << "a disabled button keeps no focus";
                target = hwnd;
            }
        }
        if (c.focusedButton == 0) {
            // The dialog manager gives the focus to the first tab stop once this returns; the
            // key comes a moment later.
            dialog.window->SetTimer(1, 5);
        } else {
            PostMessageA(target, WM_KEYDOWN, c.key, 0);
        }
        dialog.EndWhenQuiet();
        return c.focusedButton == 0;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), c.expectedCommand);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{"EscIsCancel", VK_ESCAPE, IDC_BUTTON_EXIT, false, IDCANCEL},
                                           KeyCase{"EnterPressesTheFocusedButton", VK_RETURN, IDC_BUTTON_EXIT, false,
                                                   IDC_BUTTON_EXIT},
                                           KeyCase{"EnterWithoutAFocusedButtonIsOk", VK_RETURN, IDC_BUTTON_EXIT, true,
                                                   IDOK},
                                           KeyCase{"EnterPressesTheButtonFocusedFirst", VK_RETURN, 0, false,
                                                   IDC_BUTTON_UPDATE}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(Win32WindowHostTest, MainWindowIsCentredInTheWorkArea) {
    ScriptedDialog dialog;
    RECT rect{};
    dialog.onInit = [&] {
        GetWindowRect(dialog.Hwnd(), &rect);
        PostMessageA(dialog.Hwnd(), WM_COMMAND, kEndCommand, 0);
        return true;
    };
    host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr);
    const POINT centre = DoubleCentre(rect);
    const POINT areaCentre = DoubleCentre(WorkArea());
    EXPECT_NEAR(centre.x, areaCentre.x, 2);
    EXPECT_NEAR(centre.y, areaCentre.y, 2);
}

// The About box over its owner: centred over it, the owner's timers going on behind it.
TEST_F(Win32WindowHostTest, NestedDialogIsCentredOverItsOwnerWhileTheOwnersTimersRun) {
    ScriptedDialog main;
    ScriptedDialog about;
    RECT mainRect{};
    RECT aboutRect{};
    HWND aboutOwner = nullptr;
    int timersDuringAbout = 0;
    bool aboutOpen = false;

    main.onInit = [&] {
        // Away from the centre of the screen, so that the two ways of centring differ.
        SetWindowPos(main.Hwnd(), nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        PostMessageA(main.Hwnd(), WM_COMMAND, 77, 0);
        return true;
    };
    main.onCommand = [&](int id) {
        if (id != 77) return false;
        GetWindowRect(main.Hwnd(), &mainRect);
        main.window->SetTimer(151, 5);
        aboutOpen = true;
        EXPECT_EQ(host.RunModal(IDD_ABOUTBOX, about, main.window), IDOK);
        aboutOpen = false;
        main.window->KillTimer(151);
        main.window->EndDialog(kEndCommand);
        return true;
    };
    main.onTimer = [&](std::uintptr_t id) {
        if (id == 151 && aboutOpen) ++timersDuringAbout;
        return true;
    };
    about.onInit = [&] {
        GetWindowRect(about.Hwnd(), &aboutRect);
        aboutOwner = GetWindow(about.Hwnd(), GW_OWNER);
        about.window->SetTimer(5, 200);
        return true;
    };
    about.onTimer = [&](std::uintptr_t) { return EndWithCommand(about, IDOK); };

    ASSERT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, main, nullptr), kEndCommand);
    EXPECT_NE(aboutOwner, nullptr);
    const POINT centre = DoubleCentre(aboutRect);
    const POINT ownerCentre = DoubleCentre(mainRect);
    EXPECT_NEAR(centre.x, ownerCentre.x, 2);
    EXPECT_NEAR(centre.y, ownerCentre.y, 2);
    EXPECT_GE(timersDuringAbout, 3) << "timer 151 fires every 5 ms during the About box's 200 ms";
}

TEST_F(Win32WindowHostTest, TimersRepeatUntilKilledAndReArmingReplaces) {
    ScriptedDialog dialog;
    int expiries = 0;
    dialog.onInit = [&] {
        dialog.window->SetTimer(151, 60000);
        dialog.window->SetTimer(151, 5);  // replaces the minute
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t id) {
        EXPECT_EQ(id, 151u);
        if (++expiries == 3) {
            dialog.window->KillTimer(151);
            dialog.EndWhenQuiet();
        }
        return false;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), kQuietResult);
    EXPECT_EQ(expiries, 3);
}

TEST_F(Win32WindowHostTest, ItemTextsRoundTripAndButtonsEnable) {
    ScriptedDialog dialog;
    dialog.onInit = [&] {
        DialogWindow& w = *dialog.window;
        for (const std::string& text :
             {std::string(), std::string("V2.1"), std::string("Retrieving Contents for Version Comparison (100%)..."),
              std::string(700, 'x')}) {
            w.SetItemText(IDC_STATUS, text);
            EXPECT_EQ(w.GetItemText(IDC_STATUS), text);
            EXPECT_EQ(WindowText(GetDlgItem(dialog.Hwnd(), IDC_STATUS)), text);
        }
        EXPECT_EQ(w.GetItemText(4711), "");
        w.SetItemText(4711, "nothing");  // no such control: nothing happens

        const HWND update = GetDlgItem(dialog.Hwnd(), IDC_BUTTON_UPDATE);
        w.EnableItem(IDC_BUTTON_UPDATE, false);
        EXPECT_FALSE(IsWindowEnabled(update));
        w.EnableItem(IDC_BUTTON_UPDATE, true);
        EXPECT_TRUE(IsWindowEnabled(update));
        PostMessageA(dialog.Hwnd(), WM_COMMAND, kEndCommand, 0);
        return true;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), kEndCommand);
}

TEST_F(Win32WindowHostTest, SystemMenuGetsTheAppendedItemsAtTheEnd) {
    ScriptedDialog dialog;
    dialog.onInit = [&] {
        DialogWindow& w = *dialog.window;
        EXPECT_TRUE(w.HasSystemMenu());
        const HMENU menu = GetSystemMenu(dialog.Hwnd(), FALSE);
        const int before = GetMenuItemCount(menu);
        w.AppendSystemMenuSeparator();
        w.AppendSystemMenuItem(IDM_ABOUTBOX, "&About QUORVA Field Programmer...");
        EXPECT_EQ(GetMenuItemCount(menu), before + 2);
        EXPECT_TRUE(GetMenuState(menu, before, MF_BYPOSITION) & MF_SEPARATOR);
        EXPECT_EQ(GetMenuItemID(menu, before + 1), static_cast<UINT>(IDM_ABOUTBOX));
        char text[64] = {};
        GetMenuStringA(menu, before + 1, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, "&About QUORVA Field Programmer...");
        PostMessageA(dialog.Hwnd(), WM_COMMAND, kEndCommand, 0);
        return true;
    };
    host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr);
}

// The warning box, looked at from a timer of its owner while its modal loop runs.
TEST_F(Win32WindowHostTest, WarningIsAModalBoxOwnedByTheWindow) {
    ScriptedDialog dialog;
    MessageBoxView seen;
    HWND boxOwner = nullptr;
    bool returned = false;
    dialog.onInit = [&] {
        dialog.window->SetTimer(151, 5);
        PostMessageA(dialog.Hwnd(), WM_COMMAND, 77, 0);
        return true;
    };
    dialog.onCommand = [&](int id) {
        if (id != 77) return false;
        dialog.window->MessageBox("Programmer Not Found!", "QUORVA Field Programmer", MB_OK | MB_ICONWARNING);
        returned = true;
        dialog.window->EndDialog(kEndCommand);
        return true;
    };
    dialog.onTimer = [&](std::uintptr_t) {
        for (const HWND box : DialogsOf(GetCurrentProcessId(), "QUORVA Field Programmer")) {
            if (box == dialog.Hwnd() || !ReadMessageBox(box, seen)) continue;
            dialog.window->KillTimer(151);
            boxOwner = GetWindow(box, GW_OWNER);
            EXPECT_FALSE(returned);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        return true;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), kEndCommand);
    EXPECT_TRUE(returned);
    EXPECT_EQ(seen.text, "Programmer Not Found!");
    EXPECT_TRUE(seen.icon);
    EXPECT_TRUE(seen.warningIcon);
    EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    EXPECT_NE(boxOwner, nullptr);
}

TEST_F(Win32WindowHostTest, IconsDragIconAndPainting) {
    ScriptedDialog dialog;
    const IconHandle icon = host.LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    dialog.dragIcon = icon;
    int painted = 0;
    dialog.onPaint = [&] {
        DialogWindow& w = *dialog.window;
        const platform::PaintDc dc = w.BeginPaint();
        EXPECT_NE(dc, nullptr);
        w.EraseIconBackground(dc);
        w.DrawIcon(dc, 2, 4, icon);
        w.EndPaint(dc);
        ++painted;
        return true;
    };
    dialog.onInit = [&] {
        const HWND hwnd = dialog.Hwnd();
        DialogWindow& w = *dialog.window;
        w.SetIcon(platform::IconSize::Big, icon);
        w.SetIcon(platform::IconSize::Small, icon);
        EXPECT_EQ(reinterpret_cast<IconHandle>(SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0)), icon);
        EXPECT_EQ(reinterpret_cast<IconHandle>(SendMessageA(hwnd, WM_GETICON, ICON_SMALL, 0)), icon);
        EXPECT_EQ(reinterpret_cast<IconHandle>(SendMessageA(hwnd, WM_QUERYDRAGICON, 0, 0)), icon);

        const platform::Rect client = w.GetClientRect();
        RECT expected{};
        GetClientRect(hwnd, &expected);
        EXPECT_EQ(client.right - client.left, expected.right - expected.left);
        EXPECT_EQ(client.bottom - client.top, expected.bottom - expected.top);

        ShowWindow(hwnd, SW_SHOW);
        EXPECT_FALSE(w.IsIconic());
        ShowWindow(hwnd, SW_MINIMIZE);
        EXPECT_TRUE(w.IsIconic());
        ShowWindow(hwnd, SW_RESTORE);
        EXPECT_FALSE(w.IsIconic());

        // A handled paint validates the window: no second WM_PAINT for the same damage.
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        RECT left{};
        EXPECT_FALSE(GetUpdateRect(hwnd, &left, FALSE));
        PostMessageA(hwnd, WM_COMMAND, kEndCommand, 0);
        return true;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), kEndCommand);
    EXPECT_GE(painted, 1);
}

// WM_QUERYENDSESSION answered FALSE exactly while the dialog holds the session's end, and the
// reason registered for that time, whether or not the system takes it. WM_ENDSESSION changes
// nothing: the dialog is not told and the hold stays.
class SessionEndTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(SessionEndTest, QueryEndSessionIsRefusedOnlyWhileHeld) {
    const RegistrationCase& c = GetParam();
    RecordingShutdownBlockReasons reasons;
    reasons.createSucceeds = c.createSucceeds;
    Win32WindowHost host(nullptr, &reasons);
    ScriptedDialog dialog;
    std::vector<LRESULT> answers;
    dialog.onInit = [&] {
        const HWND hwnd = dialog.Hwnd();
        reasons.window = hwnd;
        DialogWindow& w = *dialog.window;
        const auto ask = [&](LPARAM why) { answers.push_back(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, why)); };
        ask(0);  // shutdown
        w.HoldSessionEnd("Updating the programmer");
        w.HoldSessionEnd("Updating the programmer");  // held already: nothing new
        ask(0);
        ask(ENDSESSION_LOGOFF);
        SendMessageW(hwnd, WM_ENDSESSION, FALSE, 0);  // another program cancelled it
        SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        EXPECT_TRUE(IsWindow(hwnd));
        ask(0);
        w.HoldSessionEnd("");
        ask(0);
        w.HoldSessionEnd("Updating the programmer");
        ask(ENDSESSION_CLOSEAPP);
        PostMessageA(hwnd, WM_COMMAND, kEndCommand, 0);  // ends the run with the hold in place
        return true;
    };
    EXPECT_EQ(host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr), kEndCommand);
    EXPECT_EQ(answers, (std::vector<LRESULT>{TRUE, FALSE, FALSE, FALSE, TRUE, FALSE}));
    EXPECT_EQ(reasons.calls, c.expectedCalls);
    EXPECT_EQ(dialog.log, (Log{"init", "command " + std::to_string(kEndCommand)}));
}

INSTANTIATE_TEST_SUITE_P(
    Registration, SessionEndTest,
    ::testing::Values(
        // Removed when the hold is lifted, and when the window ends, while it still exists.
        RegistrationCase{"Taken", true,
                         {"create Updating the programmer", "destroy", "create Updating the programmer", "destroy"}},
        // Refused, as under Wine: nothing to remove, and the answer is FALSE all the same.
        RegistrationCase{"Refused", false, {"create Updating the programmer", "create Updating the programmer"}}),
    NameOf);

// With the system's own calls: the reason can be read back on the window's thread where user32
// has ShutdownBlockReasonQuery (Windows; Wine 8 has none, and its Create and Destroy are stubs).
TEST_F(Win32WindowHostTest, SystemRegistersTheReasonWhileHeld) {
    const auto query = ShutdownBlockReasonQueryOfUser32();
    if (query == nullptr) GTEST_SKIP() << "user32 has no ShutdownBlockReasonQuery here";
    const auto reason = [&](HWND hwnd) { return RegisteredReason(query, hwnd); };
    ScriptedDialog dialog;
    std::vector<std::wstring> seen;
    dialog.onInit = [&] {
        seen.push_back(reason(dialog.Hwnd()));
        dialog.window->HoldSessionEnd("Updating the programmer");
        seen.push_back(reason(dialog.Hwnd()));
        dialog.window->HoldSessionEnd("");
        seen.push_back(reason(dialog.Hwnd()));
        PostMessageA(dialog.Hwnd(), WM_COMMAND, kEndCommand, 0);
        return true;
    };
    host.RunModal(IDD_ZELUPDATE_DIALOG, dialog, nullptr);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"(none)", L"Updating the programmer", L"(none)"}));
}

TEST_F(Win32WindowHostTest, ResourcesOfTheModule) {
    EXPECT_EQ(host.LoadString(IDS_ABOUTBOX), "&About QUORVA Field Programmer...");
    EXPECT_EQ(host.LoadString(4711), "");
    EXPECT_NE(host.LoadIcon(IDR_MAINFRAME), nullptr);
    EXPECT_EQ(host.LoadIcon(4711), nullptr);
    EXPECT_EQ(host.GetSystemMetrics(platform::SystemMetric::IconWidth), GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(host.GetSystemMetrics(platform::SystemMetric::IconHeight), GetSystemMetrics(SM_CYICON));
}

}  // namespace
}  // namespace zel::win32
