// ZelUpdate.exe and ZelUpdateDemo.exe driven from outside, as a user would: the program is
// started as a process of its own, its windows are found by caption, their controls read with
// WM_GETTEXT, buttons pressed with BM_CLICK, close requests sent as WM_CLOSE.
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

#include "platform/win32/Win32Handles.h"
#include "res/resource.h"
#include "tests/win32/WindowProbe.h"

namespace zel::win32 {
namespace {

using namespace zel::win32::test;

constexpr const char* kCaption = "QUORVA Field Programmer";
constexpr const char* kAboutCaption = "About QUORVA Field Programmer";

std::string SiblingPath(const char* name) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

// Polls `condition` every 5 ms for at most `timeoutMs`.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(5);
    }
}

// The program to start: the one built beside this test program, or for ZelUpdate.exe the one
// that ZEL_ZELUPDATE_EXE names (the installed copy: tools/test.d/55-windows-installer.sh).
std::string ProgramPath(const char* name) {
    const char* installed = std::getenv("ZEL_ZELUPDATE_EXE");
    if (installed != nullptr && *installed != '\0' && std::string(name) == "ZelUpdate.exe") return installed;
    return SiblingPath(name);
}

// One started program; the test ends it if it is still running at the end.
class Program {
public:
    explicit Program(const char* name) {
        std::string commandLine = "\"" + ProgramPath(name) + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            m_process.reset(info.hProcess);
            m_thread.reset(info.hThread);
            m_id = info.dwProcessId;
        }
    }
    ~Program() {
        if (m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process.get(), 99);
            WaitForSingleObject(m_process.get(), 5000);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return static_cast<bool>(m_process); }
    DWORD Id() const { return m_id; }
    HANDLE MainThread() const { return m_thread.get(); }

    // The exit code once the program has ended within `timeoutMs`; -1 while it still runs.
    long long WaitForExit(DWORD timeoutMs) {
        if (WaitForSingleObject(m_process.get(), timeoutMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_process.get(), &code);
        return code;
    }
    bool Running() { return WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT; }

    // The main window: the dialog with the status line.
    HWND MainWindow() const {
        for (const HWND window : DialogsOf(m_id, kCaption))
            if (GetDlgItem(window, IDC_STATUS) != nullptr) return window;
        return nullptr;
    }
    // The program's message boxes open now.
    std::vector<HWND> MessageBoxes() const {
        std::vector<HWND> boxes;
        MessageBoxView ignored;
        for (const HWND window : DialogsOf(m_id, kCaption))
            if (ReadMessageBox(window, ignored)) boxes.push_back(window);
        return boxes;
    }
    HWND AboutBox() const {
        const auto found = DialogsOf(m_id, kAboutCaption);
        return found.empty() ? nullptr : found.front();
    }

private:
    UniqueKernelObject m_process;
    UniqueKernelObject m_thread;
    DWORD m_id = 0;
};

std::string ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }
bool ItemEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Presses a push button the way a click does.
void Click(HWND dialog, int id) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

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

// The read-back at start-up is not guarded: closing the window then ends the program.
TEST_F(ZelUpdateDemoExe, CloseRequestDuringTheFirstReadBackEnds) {
    ASSERT_TRUE(WaitFor([&] { return StartsWith(Status(), "Retrieving Contents for Version Comparison ("); }, 30000))
        << Status();
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(10000), 0);
}

}  // namespace
}  // namespace zel::win32
