// Win32WindowHost: the window operations of platform/WindowHost.h on raw Win32.
//
// Implements: platform::WindowHost and, for each modal run, its platform::DialogWindow.
// Uses: user32 (DialogBoxParamA from the templates in a module's resources and a DLGPROC,
// EndDialog, SetDlgItemTextA/GetDlgItemTextA, GetDlgItem + EnableWindow, MessageBoxA, SetTimer/
// KillTimer without callback, GetSystemMenu + AppendMenuA, WM_SETICON, IsIconic, BeginPaint/
// EndPaint, WM_ICONERASEBKGND, GetSystemMetrics, GetClientRect, DrawIcon, LoadStringA, LoadIconW,
// MonitorFromWindow/GetMonitorInfoA/SetWindowPos for centring, GetNextDlgTabItem/WM_NEXTDLGCTL for
// the first focus) and comctl32 (InitCommonControls).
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
// - windows.h spells LoadString, LoadIcon and MessageBox as macros; this header does not
//   include it and takes the macros back if an includer did, so the contract's names stay
//   intact.
#pragma once

#include <string>

#undef LoadString
#undef LoadIcon
#undef MessageBox
#include "platform/WindowHost.h"

struct HINSTANCE__;
struct HWND__;

namespace zel::win32 {

class Win32WindowHost final : public platform::WindowHost {
public:
    // `resources`: the module whose resources hold the templates, the string and the icon;
    // null means the executable itself.
    explicit Win32WindowHost(HINSTANCE__* resources = nullptr);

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
};

}  // namespace zel::win32
