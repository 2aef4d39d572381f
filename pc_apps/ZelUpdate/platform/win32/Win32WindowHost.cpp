// Win32WindowHost: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32WindowHost.h"

// windows.h first (through Win32Handles.h, which also takes back its A/W name macros).
#include "platform/win32/Win32Handles.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zel::win32 {

namespace {

// The reason's text as the system takes it: UTF-16, from the narrow text's code page.
std::wstring WideText(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One open dialog window and the operations its handlers use.
class Win32DialogWindow final : public platform::DialogWindow {
public:
    explicit Win32DialogWindow(Win32ShutdownBlockReasons& shutdownBlockReasons) : m_sessionEnd(shutdownBlockReasons) {}

    HWND hwnd = nullptr;

    void EndDialog(int result) override { ::EndDialog(hwnd, result); }

    void SetItemText(int id, const std::string& text) override { ::SetDlgItemTextA(hwnd, id, text.c_str()); }

    std::string GetItemText(int id) override {
        const HWND item = ::GetDlgItem(hwnd, id);
        if (item == nullptr) return {};
        std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(item)) + 1, '\0');
        const UINT copied = ::GetDlgItemTextA(hwnd, id, text.data(), static_cast<int>(text.size()));
        text.resize(std::min<std::size_t>(copied, text.size() - 1));
        return text;
    }

    void EnableItem(int id, bool enable) override {
        if (const HWND item = ::GetDlgItem(hwnd, id)) ::EnableWindow(item, enable ? TRUE : FALSE);
    }

    void MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        ::MessageBoxA(hwnd, text.c_str(), caption.c_str(), type);
    }

    void SetTimer(std::uintptr_t id, std::uint32_t milliseconds) override { ::SetTimer(hwnd, id, milliseconds, nullptr); }
    void KillTimer(std::uintptr_t id) override { ::KillTimer(hwnd, id); }

    void HoldSessionEnd(const std::string& reason) override { m_sessionEnd.Hold(hwnd, WideText(reason)); }
    // The answer to WM_QUERYENDSESSION is FALSE while this holds.
    bool HoldsSessionEnd() const { return m_sessionEnd.Holds(); }

    bool HasSystemMenu() override { return ::GetSystemMenu(hwnd, FALSE) != nullptr; }
    void AppendSystemMenuSeparator() override {
        if (const HMENU menu = ::GetSystemMenu(hwnd, FALSE)) ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    }
    void AppendSystemMenuItem(std::uint32_t command, const std::string& text) override {
        if (const HMENU menu = ::GetSystemMenu(hwnd, FALSE)) ::AppendMenuA(menu, MF_STRING, command, text.c_str());
    }

    void SetIcon(platform::IconSize size, platform::IconHandle icon) override {
        ::SendMessageA(hwnd, WM_SETICON, size == platform::IconSize::Big ? ICON_BIG : ICON_SMALL,
                       reinterpret_cast<LPARAM>(icon));
    }

    bool IsIconic() override { return ::IsIconic(hwnd) != FALSE; }
    // One paint context at a time: the framework opens and closes it within one WM_PAINT.
    platform::PaintDc BeginPaint() override { return ::BeginPaint(hwnd, &m_paint); }
    void EndPaint(platform::PaintDc) override { ::EndPaint(hwnd, &m_paint); }
    void EraseIconBackground(platform::PaintDc dc) override {
        ::SendMessageA(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    }
    platform::Rect GetClientRect() override {
        RECT rect{};
        ::GetClientRect(hwnd, &rect);
        return {rect.left, rect.top, rect.right, rect.bottom};
    }
    void DrawIcon(platform::PaintDc dc, int x, int y, platform::IconHandle icon) override {
        ::DrawIcon(static_cast<HDC>(dc), x, y, static_cast<HICON>(const_cast<void*>(icon)));
    }

private:
    PAINTSTRUCT m_paint{};
    Win32SessionEndAnswer m_sessionEnd;
};

// What the DLGPROC needs of one modal run; lives on RunModal's stack for the whole run.
struct ModalRun {
    platform::DialogMessages& messages;
    HWND owner;
    Win32DialogWindow window;
};

// Centres a new dialog over its owner, or within the work area when it has no visible owner,
// and keeps it inside the work area.
void CentreDialog(HWND dialog, HWND owner) {
    const bool overOwner = owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoA(::MonitorFromWindow(overOwner ? owner : dialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT area = monitor.rcWork;
    RECT centreOf = area;
    if (overOwner) ::GetWindowRect(owner, &centreOf);

    RECT rect{};
    ::GetWindowRect(dialog, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    int x = (centreOf.left + centreOf.right) / 2 - width / 2;
    int y = (centreOf.top + centreOf.bottom) / 2 - height / 2;
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
    ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* run = reinterpret_cast<ModalRun*>(lParam);
        ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        run->window.hwnd = hwnd;
        CentreDialog(hwnd, run->owner);
        run->messages.Attach(&run->window);
        if (!run->messages.OnInitDialog()) return FALSE;
        // The dialog leaves the focus to the host: the first enabled tab stop, given the way the
        // Tab key gives it, so that a push button that gets it is also the one Enter presses.
        // (Returning TRUE would have the dialog manager call SetFocus alone, which leaves Enter
        // to IDOK.)
        if (const HWND first = ::GetNextDlgTabItem(hwnd, nullptr, FALSE))
            ::SendMessageA(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
        return FALSE;
    }

    // Messages before WM_INITDIALOG (WM_SETFONT and the creation messages) take the defaults.
    auto* run = reinterpret_cast<ModalRun*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
    if (run == nullptr) return FALSE;
    platform::DialogMessages& messages = run->messages;

    switch (message) {
    case WM_COMMAND:
        // Button clicks, and IDOK / IDCANCEL from Enter, Esc and the dialog manager, all come
        // with the notification code BN_CLICKED (0).
        if (HIWORD(wParam) != BN_CLICKED) return FALSE;
        return messages.OnCommand(LOWORD(wParam)) ? TRUE : FALSE;
    case WM_SYSCOMMAND:
        return messages.OnSysCommand(static_cast<std::uint32_t>(wParam), static_cast<std::int32_t>(lParam)) ? TRUE
                                                                                                             : FALSE;
    case WM_TIMER:
        return messages.OnTimer(static_cast<std::uintptr_t>(wParam)) ? TRUE : FALSE;
    case WM_CLOSE:
        return messages.OnClose() ? TRUE : FALSE;
    case WM_PAINT:
        return messages.OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(messages.OnQueryDragIcon());
    case WM_QUERYENDSESSION:
        // Not one of the messages whose DLGPROC result is the answer: that goes through
        // DWLP_MSGRESULT. Without a hold, the dialog manager's default answers TRUE.
        if (!run->window.HoldsSessionEnd()) return FALSE;
        ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, FALSE);
        return TRUE;
    case WM_DESTROY:
        // The reason goes with the window, while its handle is still valid.
        run->window.HoldSessionEnd({});
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

Win32WindowHost::Win32WindowHost(HINSTANCE resources, Win32ShutdownBlockReasons* shutdownBlockReasons)
    : m_resources(resources != nullptr ? resources : ::GetModuleHandleA(nullptr)),
      m_shutdownBlockReasons(shutdownBlockReasons != nullptr ? *shutdownBlockReasons
                                                             : Win32ShutdownBlockReasons::System()) {}

void Win32WindowHost::InitCommonControls() { ::InitCommonControls(); }

// A name only: the utility reads and writes no setting under it, so nothing is kept.
void Win32WindowHost::SetRegistryKey(const std::string&) {}

int Win32WindowHost::RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) {
    ModalRun run{dialog, WindowOf(owner), Win32DialogWindow(m_shutdownBlockReasons)};
    const INT_PTR result = ::DialogBoxParamA(m_resources, MAKEINTRESOURCEA(templateId), run.owner, DialogProc,
                                             reinterpret_cast<LPARAM>(&run));
    // The window and its timers are gone.
    if (run.window.hwnd != nullptr) dialog.Attach(nullptr);
    run.window.hwnd = nullptr;
    return static_cast<int>(result);
}

std::string Win32WindowHost::LoadString(int id) {
    // LoadStringA reports the length it copied; a full buffer may mean a longer string.
    std::string text(256, '\0');
    for (;;) {
        const int copied = ::LoadStringA(m_resources, static_cast<UINT>(id), text.data(), static_cast<int>(text.size()));
        if (copied <= 0) return {};  // missing string
        if (static_cast<std::size_t>(copied) + 1 < text.size()) {
            text.resize(static_cast<std::size_t>(copied));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

platform::IconHandle Win32WindowHost::LoadIcon(int id) {
    return ::LoadIconW(m_resources, MAKEINTRESOURCEW(id));
}

int Win32WindowHost::GetSystemMetrics(platform::SystemMetric metric) {
    return ::GetSystemMetrics(metric == platform::SystemMetric::IconWidth ? SM_CXICON : SM_CYICON);
}

HWND Win32WindowHost::WindowOf(platform::DialogWindow* window) {
    const auto* win32Window = dynamic_cast<Win32DialogWindow*>(window);
    return win32Window != nullptr ? win32Window->hwnd : nullptr;
}

}  // namespace zel::win32
