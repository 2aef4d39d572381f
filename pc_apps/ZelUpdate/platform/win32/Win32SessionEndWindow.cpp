// Win32SessionEndWindow: see the header for what it implements, uses and absorbs.
#include "platform/win32/Win32SessionEndWindow.h"

// windows.h first (through Win32Handles.h, which also takes back its A/W name macros).
#include "platform/win32/Win32Handles.h"

#include <utility>

#include "platform/win32/Win32Text.h"

namespace zel::win32 {

namespace {

class SystemShutdownBlockReasons final : public Win32ShutdownBlockReasons {
public:
    bool Create(HWND window, const std::wstring& reason) override {
        return ::ShutdownBlockReasonCreate(window, reason.c_str()) != FALSE;
    }
    bool Destroy(HWND window) override { return ::ShutdownBlockReasonDestroy(window) != FALSE; }
};

// Sent by the program's thread: apply the stored reason, and the window's end once asked for.
constexpr UINT kApplyMessage = WM_APP + 1;

}  // namespace

struct SessionEndWindowProcedure {
    static LRESULT CALLBACK Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* owner = reinterpret_cast<Win32SessionEndWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (owner == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
        switch (message) {
        case kApplyMessage:
            owner->Apply(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return owner->m_answer.Holds() ? FALSE : TRUE;
        case WM_ENDSESSION:
            // With TRUE the process is ended once this returns: nothing to save (see the header).
            return 0;
        case WM_CLOSE:
            return 0;  // the window goes with its object only
        case WM_DESTROY:
            // The reason goes with the window, while its handle is still valid.
            owner->m_answer.Hold(hwnd, {});
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }
};

Win32ShutdownBlockReasons& Win32ShutdownBlockReasons::System() {
    static SystemShutdownBlockReasons system;
    return system;
}

void Win32SessionEndAnswer::Hold(HWND window, const std::wstring& reason) {
    if (reason == m_reason) return;
    Unregister();
    m_reason = reason;
    if (!reason.empty() && m_reasons.Create(window, reason)) m_registered = window;
}

void Win32SessionEndAnswer::Unregister() {
    if (const HWND window = std::exchange(m_registered, nullptr)) m_reasons.Destroy(window);
}

Win32SessionEndWindow::Win32SessionEndWindow(const std::wstring& title, unsigned shutdownLevel,
                                             Win32ShutdownBlockReasons* reasons)
    : m_answer(reasons != nullptr ? *reasons : Win32ShutdownBlockReasons::System()) {
    if (shutdownLevel != 0 && ::GetProcessShutdownParameters(&m_previousLevel, &m_previousFlags))
        m_levelSet = ::SetProcessShutdownParameters(shutdownLevel, m_previousFlags) != FALSE;
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    m_thread = std::thread([this, title, &made] { Run(title, made); });
    m_window = window.get();
}

Win32SessionEndWindow::~Win32SessionEndWindow() {
    if (m_window != nullptr) {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        ::SendMessageW(m_window, kApplyMessage, 0, 0);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_levelSet) ::SetProcessShutdownParameters(m_previousLevel, m_previousFlags);
}

void Win32SessionEndWindow::HoldSessionEnd(const std::string& reason) {
    if (m_window == nullptr) return;
    {
        const std::lock_guard lock(m_mutex);
        m_reason = WideFromUtf8(reason);
    }
    // Returns once the window's thread has applied it: the hold is in force from here on.
    ::SendMessageW(m_window, kApplyMessage, 0, 0);
}

void Win32SessionEndWindow::Run(const std::wstring& title, std::promise<HWND>& made) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Once for the process; a second object finds the class there already.
    static const bool registered = [instance] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = SessionEndWindowProcedure::Handle;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kSessionEndWindowClass;
        return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    // A top-level window (no parent, not HWND_MESSAGE), never shown.
    const HWND window = registered ? ::CreateWindowExW(0, kSessionEndWindowClass, title.c_str(), WS_OVERLAPPED, 0, 0,
                                                       0, 0, nullptr, nullptr, instance, this)
                                   : nullptr;
    made.set_value(window);  // `made` is gone from here on
    if (window == nullptr) return;
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

void Win32SessionEndWindow::Apply(HWND window) {
    std::wstring reason;
    bool ending = false;
    {
        const std::lock_guard lock(m_mutex);
        reason = m_reason;
        ending = m_ending;
    }
    if (ending) {
        ::DestroyWindow(window);  // WM_DESTROY lifts the hold and ends the loop
        return;
    }
    m_answer.Hold(window, reason);
}

}  // namespace zel::win32
