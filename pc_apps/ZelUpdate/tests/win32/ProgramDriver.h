// Driving the utility's programs from outside, as a user would: a program started as a process
// of its own, its windows found by caption, their controls read with WM_GETTEXT, buttons pressed
// with BM_CLICK. Shared by the drivers of tests/win32 (under Wine on the build machine) and
// tests/wine (under Wine in the guest, against a programmer behind the kernel's uhid).
#pragma once

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Win32Handles.h"
#include "res/resource.h"
#include "tests/win32/WindowProbe.h"

namespace zel::win32::test {

inline constexpr const char* kCaption = "QUORVA Field Programmer";
inline constexpr const char* kAboutCaption = "About QUORVA Field Programmer";

inline std::string SiblingPath(const char* name) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

// Polls `condition` every `pollMs` ms for at most `timeoutMs`.
inline bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 5) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(pollMs);
    }
}

// The program to start: the one built beside this test program, or for ZelUpdate.exe the one
// that ZEL_ZELUPDATE_EXE names (the installed copy: tools/test.d/55-windows-installer.sh).
inline std::string ProgramPath(const char* name) {
    const char* installed = std::getenv("ZEL_ZELUPDATE_EXE");
    if (installed != nullptr && *installed != '\0' && std::string(name) == "ZelUpdate.exe") return installed;
    return SiblingPath(name);
}

// One started program (with `arguments` as they stand on its command line); the test ends it if
// it is still running at the end.
class Program {
public:
    explicit Program(const char* name, const std::string& arguments = {}) {
        std::string commandLine = "\"" + ProgramPath(name) + "\"";
        if (!arguments.empty()) commandLine += " " + arguments;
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

inline std::string ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }
inline bool ItemEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
inline bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Presses a push button the way a click does.
inline void Click(HWND dialog, int id) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

}  // namespace zel::win32::test
