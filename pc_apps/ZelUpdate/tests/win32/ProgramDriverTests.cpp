// ZelUpdate.exe and ZelUpdateDemo.exe driven from outside, as a user would: the program is
// started as a process of its own, its windows are found by caption, their controls read with
// WM_GETTEXT, buttons pressed with BM_CLICK, close requests sent as WM_CLOSE, a logoff's question
// as WM_QUERYENDSESSION; and the hidden window zelupdate-cli.exe keeps for that question.
//
// With ZEL_SCREENSHOT_DIR set (a Windows path), the driver asks for screenshots on the way: it
// prints "ZEL-SHOT <name> <x> <y> <width> <height>" and waits for <dir>\<name>.png to appear
// (tools/wine/screenshots.sh takes them with ImageMagick from the X display).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/win32/ProgramDriver.h"

namespace zel::win32 {
namespace {

using namespace zel::win32::test;

// Asks the screenshot script for a picture of `window` (see the top of this file). With
// `hold`, that thread is suspended meanwhile, so that a running transfer stands still.
void Screenshot(const char* name, HWND window, HANDLE hold = nullptr) {
    const char* dir = std::getenv("ZEL_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    Sleep(100);  // let the last drawing reach the screen
    if (hold != nullptr) SuspendThread(hold);
    RECT rect{};
    GetWindowRect(window, &rect);
    std::printf("ZEL-SHOT %s %ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    std::fflush(stdout);
    const std::string done = std::string(dir) + "\\" + name + ".png";
    EXPECT_TRUE(WaitFor([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000))
        << "no screenshot " << done;
    if (hold != nullptr) ResumeThread(hold);
}

TEST(ZelUpdateExe, WithoutAProgrammerShowsOneWarningAndEnds) {
    Program program("ZelUpdate.exe");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitFor([&] { return !program.MessageBoxes().empty(); }, 30000)) << "no warning";
    const HWND box = program.MessageBoxes().front();
    MessageBoxView view;
    ASSERT_TRUE(ReadMessageBox(box, view));
    EXPECT_EQ(view.caption, kCaption);
    EXPECT_EQ(view.text, "Programmer Not Found!");
    EXPECT_TRUE(view.icon);  // which one, the in-process test of the warning box tells
    EXPECT_EQ(view.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(GetWindow(box, GW_OWNER), program.MainWindow()) << "owned by the main window";
    Screenshot("windows-warning", box);

    Click(box, IDOK);
    // Until the end, no second warning.
    long long exitCode = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const HWND other : program.MessageBoxes()) EXPECT_EQ(other, box) << "a second warning";
            exitCode = program.WaitForExit(0);
            return exitCode != -1;
        },
        10000))
        << "the program did not end";
    EXPECT_EQ(exitCode, 0);
}

class ZelUpdateDemoExe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitFor([&] { return (main = program.MainWindow()) != nullptr && IsWindowVisible(main); }, 30000))
            << "no main window";
    }
    std::string Status() const { return ItemText(main, IDC_STATUS); }

    Program program{"ZelUpdateDemo.exe"};
    HWND main = nullptr;
};

TEST_F(ZelUpdateDemoExe, ReadsBackUpdatesThroughACloseRequestAndEndsAtUpdateComplete) {
    ASSERT_TRUE(WaitFor([&] { return ItemEnabled(main, IDC_BUTTON_UPDATE); }, 30000)) << Status();
    EXPECT_EQ(Status(), "One or More Updates Available - Update Needed");
    const std::vector<std::string> latest{ItemText(main, IDC_LATEST_CHARGER), ItemText(main, IDC_LATEST_DISPLAY),
                                          ItemText(main, IDC_LATEST_PROGRAMMER)};
    const std::vector<std::string> current{ItemText(main, IDC_CURRENT_CHARGER), ItemText(main, IDC_CURRENT_DISPLAY),
                                           ItemText(main, IDC_CURRENT_PROGRAMMER)};
    for (const std::string& version : latest) EXPECT_TRUE(StartsWith(version, "V")) << version;
    EXPECT_NE(current[0], latest[0]) << "the emulated programmer's first region is a version behind";
    EXPECT_EQ(current[1], latest[1]);
    EXPECT_EQ(current[2], latest[2]);
    EXPECT_TRUE(ItemEnabled(main, IDC_BUTTON_EXIT));
    Screenshot("windows-main-readback", main);

    // The About box, over the main window.
    PostMessageA(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (about = program.AboutBox()) != nullptr && IsWindowVisible(about); }, 10000));
    EXPECT_EQ(GetWindow(about, GW_OWNER), main);
    EXPECT_EQ(ItemText(about, IDC_SOFTWARE_VERSION), "Software V1.12 Nov 12, 2019");
    EXPECT_TRUE(StartsWith(ItemText(about, IDC_FIRMWARE_VERSION), "Firmware ")) << ItemText(about, IDC_FIRMWARE_VERSION);
    Screenshot("windows-about", about);
    Click(about, IDOK);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(about); }, 10000));

    Click(main, IDC_BUTTON_UPDATE);
    EXPECT_FALSE(ItemEnabled(main, IDC_BUTTON_UPDATE));
    EXPECT_FALSE(ItemEnabled(main, IDC_BUTTON_EXIT));
    ASSERT_TRUE(WaitFor([&] { return StartsWith(Status(), "Updating Contents - Sending Update ("); }, 10000)) << Status();

    // A close request in the middle of the update changes nothing.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(main, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(program.MessageBoxes().empty());
    Screenshot("windows-main-update", main, program.MainThread());

    ASSERT_TRUE(WaitFor([&] { return Status() == "Update Complete"; }, 60000)) << Status();
    EXPECT_FALSE(ItemEnabled(main, IDC_BUTTON_UPDATE));
    EXPECT_TRUE(ItemEnabled(main, IDC_BUTTON_EXIT));
    EXPECT_EQ(ItemText(main, IDC_CURRENT_CHARGER), latest[0]);
    EXPECT_EQ(ItemText(main, IDC_CURRENT_DISPLAY), latest[1]);
    EXPECT_EQ(ItemText(main, IDC_CURRENT_PROGRAMMER), latest[2]);
    EXPECT_TRUE(program.MessageBoxes().empty());
    Screenshot("windows-main-complete", main);

    Click(main, IDC_BUTTON_EXIT);
    EXPECT_EQ(program.WaitForExit(10000), 0);
}

// A logoff or shutdown may go on before and after an update, and is refused during one.
// (Whether the reason is registered cannot be seen from here: ShutdownBlockReasonQuery works
// on the window's own thread only, and Wine 8 has none; Win32WindowHostTests checks the
// registration.)
TEST_F(ZelUpdateDemoExe, SessionEndIsRefusedDuringTheUpdateOnly) {
    ASSERT_TRUE(WaitFor([&] { return ItemEnabled(main, IDC_BUTTON_UPDATE); }, 30000)) << Status();
    EXPECT_EQ(QueryEndSession(main, 0), TRUE);
    EXPECT_EQ(QueryEndSession(main, ENDSESSION_LOGOFF), TRUE);

    Click(main, IDC_BUTTON_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return StartsWith(Status(), "Updating Contents - Sending Update ("); }, 10000)) << Status();
    EXPECT_EQ(QueryEndSession(main, 0), FALSE);
    EXPECT_EQ(QueryEndSession(main, ENDSESSION_LOGOFF), FALSE);
    ASSERT_TRUE(WaitFor([&] { return StartsWith(Status(), "Retrieving Contents for Update Verification ("); }, 60000))
        << Status();
    EXPECT_EQ(QueryEndSession(main, 0), FALSE) << "the verification is part of the update";
    EXPECT_TRUE(IsWindow(main));

    ASSERT_TRUE(WaitFor([&] { return Status() == "Update Complete"; }, 60000)) << Status();
    EXPECT_EQ(QueryEndSession(main, 0), TRUE);
    EXPECT_EQ(QueryEndSession(main, ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(program.MessageBoxes().empty());

    Click(main, IDC_BUTTON_EXIT);
    EXPECT_EQ(program.WaitForExit(10000), 0);
}

// zelupdate-cli.exe has the hidden top-level window a logoff or shutdown asks (a console program
// that has loaded user32 is asked nothing else), and outside an update it lets the session end.
// The refusal during an update needs a programmer, which plain Wine has none of:
// Win32SessionEndWindowTests asks that window's refusal from another process.
TEST(ZelUpdateCliExe, HasAWindowForTheSessionsEndThatLetsItGoOutsideAnUpdate) {
    Program program("zelupdate-cli.exe", "watch");  // waits for programmers until it is ended
    ASSERT_TRUE(program.Started());
    std::vector<HWND> found;
    ASSERT_TRUE(WaitFor([&] { return !(found = TopLevelWindowsOf(program.Id(), "ZelUpdateSessionEnd")).empty(); },
                        30000));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(IsWindowVisible(found.front()));
    EXPECT_EQ(WindowText(found.front()), "zelupdate-cli");
    EXPECT_EQ(QueryEndSession(found.front(), 0), TRUE);
    EXPECT_EQ(QueryEndSession(found.front(), ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(program.Running());
}

// The read-back at start-up is not guarded: closing the window then ends the program.
TEST_F(ZelUpdateDemoExe, CloseRequestDuringTheFirstReadBackEnds) {
    ASSERT_TRUE(WaitFor([&] { return StartsWith(Status(), "Retrieving Contents for Version Comparison ("); }, 30000))
        << Status();
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(10000), 0);
}

}  // namespace
}  // namespace zel::win32
