#include "res/DialogTemplates.h"

#include <array>

#include "app/AboutDlg.h"
#include "res/resource.h"

namespace zel::res {

namespace {

constexpr std::uint32_t kStaticStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;        // 0x50020000
constexpr std::uint32_t kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;  // 0x50010000

constexpr std::array kMainControls{
    ControlTemplate{ControlKind::Static, -1, "QUORVA Device:", 0, 16, 12, 54, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, -1, "Current Version in Programmer:", 0, 16, 28, 108, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, -1, "Latest Version Available on KIV:", 0, 16, 44, 108, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, -1, "Single/Multi-Unit Charger", 0, 130, 12, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, -1, "Charger Display Module", 0, 220, 12, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, -1, "Field Programmer", 0, 310, 13, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_CURRENT_CHARGER, "N/A", 0, 130, 28, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_CURRENT_DISPLAY, "N/A", 0, 220, 28, 82, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_CURRENT_PROGRAMMER, "N/A", 0, 310, 28, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_LATEST_CHARGER, "N/A", 0, 130, 44, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_LATEST_DISPLAY, "N/A", 0, 220, 44, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_LATEST_PROGRAMMER, "N/A", 0, 310, 44, 80, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, -1, "Status:", 0, 16, 72, 24, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_STATUS, "N/A", 0, 48, 72, 225, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::PushButton, IDC_BUTTON_UPDATE, "Update", 0, 293, 74, 50, 14, kButtonStyle, 0},
    ControlTemplate{ControlKind::PushButton, IDC_BUTTON_EXIT, "Exit", 0, 351, 74, 50, 14, kButtonStyle, 0},
};

constexpr std::array kAboutControls{
    ControlTemplate{ControlKind::Icon, -1, "", IDR_MAINFRAME, 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0},
    ControlTemplate{ControlKind::Static, -1, MAKER_NOTICE_TEXT, 0, 40, 34, 182, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::DefPushButton, IDOK, "OK", 0, 226, 31, 50, 16,
                    WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    ControlTemplate{ControlKind::Static, IDC_SOFTWARE_VERSION, "Software Version ", 0, 40, 12, 236, 8, kStaticStyle, 0},
    ControlTemplate{ControlKind::Static, IDC_FIRMWARE_VERSION, "Firmware Version ", 0, 40, 23, 236, 8, kStaticStyle, 0},
};

constexpr std::uint32_t kMainStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
constexpr std::uint32_t kAboutStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
static_assert(kMainStyle == 0x90CA00C8);
static_assert(kAboutStyle == 0x80C800C8);

constexpr DialogTemplate kMainDialog{IDD_ZELUPDATE_DIALOG, "QUORVA Field Programmer", 0, 0, 408, 95, kMainStyle,
                                     WS_EX_APPWINDOW, "MS Shell Dlg", 8, 0, false, 1, kMainControls};
constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX, "About QUORVA Field Programmer", 0, 0, 283, 54, kAboutStyle, 0,
                                      "MS Shell Dlg", 8, 0, false, 1, kAboutControls};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id) {
    switch (id) {
    case IDD_ZELUPDATE_DIALOG:
        return &kMainDialog;
    case IDD_ABOUTBOX:
        return &kAboutDialog;
    default:
        return nullptr;
    }
}

std::string_view FindString(int id) { return id == IDS_ABOUTBOX ? "&About QUORVA Field Programmer..." : ""; }

}  // namespace zel::res
