// Win32SessionEndWindow: the session's end held for a program that has no window of its own
// (zelupdate-cli.exe and each of its workers).
//
// Implements: platform::SessionEndHold, through a hidden top-level window of a class of its own
// (kSessionEndWindowClass) made and served by a thread the object owns and joins when it goes.
// While a reason is held, the window answers WM_QUERYENDSESSION FALSE and has the reason
// registered with ShutdownBlockReasonCreate; a lifted hold, or the window's end, removes it
// (ShutdownBlockReasonDestroy). Also Win32SessionEndAnswer, what one window answers and has
// registered, on the window's own thread, which Win32WindowHost's dialogs share.
// Uses: user32 (RegisterClassExW, CreateWindowExW, DestroyWindow, GetMessageW/DispatchMessageW,
// SendMessageW, PostQuitMessage, DefWindowProcW, ShutdownBlockReasonCreate/Destroy), kernel32
// (GetProcessShutdownParameters, SetProcessShutdownParameters), std::thread, std::mutex.
// Does not implement: a suspend (from Vista on Windows asks no program before it sleeps; an
// idle sleep could be put off with SetThreadExecutionState, which this does not call);
// anything done when the session ends all the same (below).
// Quirks absorbed:
// - A console program that has loaded user32 (SetupAPI does) is sent no CTRL_LOGOFF_EVENT and
//   no CTRL_SHUTDOWN_EVENT: the session's end asks top-level windows (WM_QUERYENDSESSION) and
//   otherwise just ends the process. A message-only window (HWND_MESSAGE) is never asked, so
//   the window is an ordinary top-level one that is never shown.
// - From Vista on, a program with no visible window that answers FALSE is ended all the same,
//   unless it registered a reason with ShutdownBlockReasonCreate beforehand; it is then treated
//   as one with a visible window, and listed with its reason while the user decides. So the
//   reason is registered when the hold starts, not when the question comes.
// - ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy work only on the thread that made
//   the window. HoldSessionEnd (the program's thread) stores the reason under a lock and sends
//   the window a private message (SendMessageW) that applies it on the window's thread and
//   returns once it is in force. The message carries nothing: another program that sends it
//   only has the reason already stored applied again.
// - The question comes while the program's own thread is busy with the update. The window's
//   thread answers at once (a window that answers nothing for 5 s is shown as not responding).
// - The system asks one process after another, from the highest shutdown level down, ends each
//   that agrees before it asks the next, and stops asking at the first refusal. `shutdownLevel`
//   (SetProcessShutdownParameters, for the object's life; 0: left as it is) puts the process
//   among the first to be asked (0x300 to 0x3FF, the applications' "first" range), before the
//   programs that would otherwise be ended before an update's refusal comes.
// - If the session ends all the same (the user chose to end it, or a critical shutdown, which
//   asks nobody), the window gets WM_ENDSESSION with TRUE, and the system ends the process once
//   it is answered. Nothing can be saved and nothing is tried: the programmer keeps the part of
//   the update it got, which its next read-back shows as an update to do.
// - WM_CLOSE from outside (taskkill without /F) is not taken: the window lives as long as its
//   object.
// - Where no window can be made (no desktop, as in a service), the object holds nothing and
//   says nothing. The window class stays registered for the rest of the process, as a
//   program's own classes do.
// - Wine 8 has ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy only as stubs that fail
//   (ERROR_CALL_NOT_IMPLEMENTED), and no ShutdownBlockReasonQuery: there the answer FALSE is
//   all that holds. A failed registration changes nothing else.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/SessionEndHold.h"

struct HWND__;

namespace zel::win32 {

// Where a window's reason to hold the session's end is registered and removed: user32's
// ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy (Win32ShutdownBlockReasons::System),
// or a test's stand-in, since Wine implements neither. Called on the window's own thread.
class Win32ShutdownBlockReasons {
public:
    virtual ~Win32ShutdownBlockReasons() = default;
    virtual bool Create(HWND__* window, const std::wstring& reason) = 0;
    virtual bool Destroy(HWND__* window) = 0;

    static Win32ShutdownBlockReasons& System();
};

// What one window answers the session's end: FALSE while it holds a reason, which is
// registered for that time. Used on the window's own thread only; the window's end must lift
// the hold (Hold with an empty reason) while its handle is still valid.
class Win32SessionEndAnswer {
public:
    explicit Win32SessionEndAnswer(Win32ShutdownBlockReasons& reasons) : m_reasons(reasons) {}
    ~Win32SessionEndAnswer() { Unregister(); }
    Win32SessionEndAnswer(const Win32SessionEndAnswer&) = delete;
    Win32SessionEndAnswer& operator=(const Win32SessionEndAnswer&) = delete;

    // Holds the session's end for `reason` (empty: lets it go). The reason held already
    // changes nothing.
    void Hold(HWND__* window, const std::wstring& reason);
    bool Holds() const { return !m_reason.empty(); }

private:
    void Unregister();

    Win32ShutdownBlockReasons& m_reasons;
    std::wstring m_reason;          // empty: no hold
    HWND__* m_registered = nullptr;  // the window the reason is registered for; null: none
};

inline constexpr wchar_t kSessionEndWindowClass[] = L"ZelUpdateSessionEnd";

class Win32SessionEndWindow final : public platform::SessionEndHold {
public:
    // `title`: the window's, which the system's list of programs that keep the session from
    // ending may show. `shutdownLevel`: this process's shutdown level for the object's life
    // (0: left as it is). `reasons`: null means the system's.
    explicit Win32SessionEndWindow(const std::wstring& title, unsigned shutdownLevel = 0,
                                   Win32ShutdownBlockReasons* reasons = nullptr);
    ~Win32SessionEndWindow() override;
    Win32SessionEndWindow(const Win32SessionEndWindow&) = delete;
    Win32SessionEndWindow& operator=(const Win32SessionEndWindow&) = delete;

    // `reason` in UTF-8.
    void HoldSessionEnd(const std::string& reason) override;

    // The hidden window; null if it could not be made.
    HWND__* Window() const { return m_window; }

private:
    friend struct SessionEndWindowProcedure;

    void Run(const std::wstring& title, std::promise<HWND__*>& made);
    // On the window's thread: applies what the program's thread stored.
    void Apply(HWND__* window);

    Win32SessionEndAnswer m_answer;  // the window's thread's only
    std::mutex m_mutex;
    std::wstring m_reason;           // under m_mutex: the reason to hold
    bool m_ending = false;           // under m_mutex: the window is to go
    HWND__* m_window = nullptr;
    bool m_levelSet = false;
    unsigned long m_previousLevel = 0;
    unsigned long m_previousFlags = 0;
    std::thread m_thread;            // last: started once the rest is there
};

}  // namespace zel::win32
