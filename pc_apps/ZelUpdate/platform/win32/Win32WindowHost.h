// Win32WindowHost: the window operations of platform/WindowHost.h on raw Win32.
//
// Implements: platform::WindowHost and, for each modal run, its platform::DialogWindow.
// Uses: user32 (DialogBoxParamA from the templates in a module's resources and a DLGPROC,
// EndDialog, SetDlgItemTextA/GetDlgItemTextA, GetDlgItem + EnableWindow, MessageBoxA, SetTimer/
// KillTimer without callback, GetSystemMenu + AppendMenuA, WM_SETICON, IsIconic, BeginPaint/
// EndPaint, WM_ICONERASEBKGND, GetSystemMetrics, GetClientRect, DrawIcon, LoadStringA, LoadIconW,
// MonitorFromWindow/GetMonitorInfoA/SetWindowPos for centring, GetNextDlgTabItem/WM_NEXTDLGCTL for
// the first focus, ShutdownBlockReasonCreate/ShutdownBlockReasonDestroy and the answer to
// WM_QUERYENDSESSION for a hold on the session's end) and comctl32 (InitCommonControls).
// Does not implement: a registry. The application's registry key is kept as a name; nothing is
// read from or written to the registry.
// Quirks absorbed:
// - The templates do not carry DS_CENTER. A dialog framework centres its dialogs when it
//   creates them: over the owner when it has a visible one, otherwise within the work area of
//   the monitor. This host does the same in WM_INITDIALOG, before the dialog's own handler.
// - A DLGPROC reports "not handled" by returning FALSE, which lets the dialog manager do its
//   default processing: for WM_CLOSE it posts the IDCANCEL command, for WM_SYSCOMMAND it carries
//   out the system command, for WM_PAINT it paints the dialog. WM_QUERYDRAGICON is one of the
//   messages whose DLGPROC result is the message result itself.
// - Enter, Esc and the focus are the dialog manager's (IsDialogMessage in DialogBoxParamA's
//   loop); disabling the focused button takes the focus away from it, as the contract asks.
//   The dialog manager's own first focus (after WM_INITDIALOG returns TRUE) is a bare SetFocus,
//   which does not make a focused push button the default one, so Enter would send IDOK
//   instead of pressing it; the host gives that first focus itself, through WM_NEXTDLGCTL, as
//   the Tab key does.
// - The end of the session (logoff, shutdown, restart) asks every top-level window first with
//   WM_QUERYENDSESSION. A window that holds the session's end (HoldSessionEnd) answers FALSE
//   and has its reason registered with ShutdownBlockReasonCreate, so that the system's list of
//   programs that keep the session from ending shows it; the others leave the message to the
//   dialog manager, whose default answer is TRUE. The reason is registered while the hold
//   lasts, not only once the query comes: the system reads it while it waits. Lifting the hold
//   (or the window's end, at WM_DESTROY) removes it with ShutdownBlockReasonDestroy. Both
//   calls work only on the thread that made the window, which is the one that runs the
//   dialog's handlers. They are there from Vista on, which the executable needs anyway (its
//   thread runtime imports GetTickCount64); under Wine 8 they are stubs that fail with
//   ERROR_CALL_NOT_IMPLEMENTED, and the answer FALSE is all that holds the session there. A
//   failed registration changes nothing else. The answer and the registration are
//   Win32SessionEndAnswer's, which the hidden window of the command line
//   (Win32SessionEndWindow) uses too; the reason's text comes from the ANSI code page here.
// - If the session ends all the same (the user's "shut down anyway", a critical shutdown), the
//   window gets WM_ENDSESSION with TRUE, and the process is ended once it has been answered.
//   Nothing can be done then, and nothing is tried: the message takes the default, the dialog
//   is not told, and the programmer keeps the part of the update it got, which the next run's
//   read-back shows as an update to do.
// - windows.h spells LoadString, LoadIcon and MessageBox as macros; this header does not
//   include it and takes the macros back if an includer did, so the contract's names stay
//   intact.
#pragma once

#include <string>

#undef LoadString
#undef LoadIcon
#undef MessageBox
#include "platform/WindowHost.h"
#include "platform/win32/Win32SessionEndWindow.h"  // Win32ShutdownBlockReasons, Win32SessionEndAnswer

struct HINSTANCE__;
struct HWND__;

namespace zel::win32 {

class Win32WindowHost final : public platform::WindowHost {
public:
    // `resources`: the module whose resources hold the templates, the string and the icon;
    // null means the executable itself. `shutdownBlockReasons`: null means the system's.
    explicit Win32WindowHost(HINSTANCE__* resources = nullptr,
                             Win32ShutdownBlockReasons* shutdownBlockReasons = nullptr);

    void InitCommonControls() override;
    void SetRegistryKey(const std::string& key) override;
    int RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) override;
    std::string LoadString(int id) override;
    platform::IconHandle LoadIcon(int id) override;
    int GetSystemMetrics(platform::SystemMetric metric) override;


    // The window behind a DialogWindow of this host (null for anything else or after the run).
    static HWND__* WindowOf(platform::DialogWindow* window);

private:
    HINSTANCE__* m_resources;
    Win32ShutdownBlockReasons& m_shutdownBlockReasons;
};

}  // namespace zel::win32
