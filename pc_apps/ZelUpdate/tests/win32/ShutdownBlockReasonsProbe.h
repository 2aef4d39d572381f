// Looking at a window's shutdown block reasons from a test: a stand-in for user32's calls that
// logs them (Wine's are stubs that fail), and the system's reason read back where user32 can.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/Win32SessionEndWindow.h"
#include "platform/win32/Win32Text.h"

namespace zel::win32::test {

// Each call is logged with its reason (UTF-8) and whether its window was `window`, still
// existed and was called on from the thread that made it, as user32 requires.
class RecordingShutdownBlockReasons final : public Win32ShutdownBlockReasons {
public:
    bool createSucceeds = true;
    HWND window = nullptr;
    std::vector<std::string> calls;

    bool Create(HWND called, const std::wstring& reason) override {
        calls.push_back("create " + Utf8FromWide(reason) + Where(called));
        return createSucceeds;
    }
    bool Destroy(HWND called) override {
        calls.push_back("destroy" + Where(called));
        return true;
    }

private:
    std::string Where(HWND called) const {
        if (called != window) return " (another window)";
        if (!IsWindow(called)) return " (after the window's end)";
        if (GetWindowThreadProcessId(called, nullptr) != GetCurrentThreadId()) return " (on another thread)";
        return "";
    }
};

// For a test of a window's answer run once per way the stand-in takes the registration: whether
// Create succeeds (Wine's fails), and the calls it is then to have logged.
struct RegistrationCase {
    const char* name;
    bool createSucceeds;
    std::vector<std::string> expectedCalls;

    friend void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.name; }
};
inline std::string NameOf(const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; }

// user32's ShutdownBlockReasonQuery, looked up: Wine 8 has none (null then).
using ShutdownBlockReasonQueryCall = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
inline ShutdownBlockReasonQueryCall ShutdownBlockReasonQueryOfUser32() {
    return reinterpret_cast<ShutdownBlockReasonQueryCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "ShutdownBlockReasonQuery")));
}

// The reason registered for `window`, or "(none)"; only on the thread that made the window.
inline std::wstring RegisteredReason(ShutdownBlockReasonQueryCall query, HWND window) {
    wchar_t text[256] = {};
    DWORD size = 256;
    return query(window, text, &size) ? std::wstring(text) : L"(none)";
}

}  // namespace zel::win32::test
