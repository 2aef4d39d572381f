// Looking at dialog windows from outside their handlers: what a user (or a test driver in
// another process) can see of them through the window manager.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::win32::test {

// A window's text (WM_GETTEXT, which also works across processes; a window whose thread hangs
// for 5 s yields "").
inline std::string WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             5000, &copied))
        return {};
    text.resize(std::min<std::size_t>(copied, length));
    return text;
}

inline std::string ClassName(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

inline std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

// The top-level windows of a process with this class, visible or not (EnumWindows lists no
// message-only window).
inline std::vector<HWND> TopLevelWindowsOf(DWORD processId, const std::string& className) {
    struct Search {
        DWORD processId;
        const std::string& className;
        std::vector<HWND> found;
    } search{processId, className, {}};
    EnumWindows(
        [](HWND window, LPARAM param) {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s.processId && ClassName(window) == s.className) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The dialog windows (class #32770) of a process with this caption, visible or not.
inline std::vector<HWND> DialogsOf(DWORD processId, const std::string& caption) {
    std::vector<HWND> found;
    for (const HWND window : TopLevelWindowsOf(processId, "#32770"))
        if (WindowText(window) == caption) found.push_back(window);
    return found;
}

// What a window answers a logoff or shutdown's question (WM_QUERYENDSESSION, sent as the system
// sends it, from another thread or process); -1: no answer within 5 s.
inline long long QueryEndSession(HWND window, LPARAM why) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, why, SMTO_ABORTIFHUNG, 5000, &answer)) return -1;
    return static_cast<long long>(answer);
}

// What a message box shows.
struct MessageBoxView {
    std::string caption;
    std::string text;
    bool icon = false;              // an icon is shown
    // ... and it is the system's warning icon. Icon handles are the process's own under Wine:
    // this is only known for a box of the calling process.
    bool warningIcon = false;
    std::vector<int> buttons;       // ids of the visible push buttons
};

// False when `window` is not a message box: a dialog whose text is in a static control with the
// id 0xFFFF, beside an icon and push buttons, and none of the utility's own controls.
inline bool ReadMessageBox(HWND window, MessageBoxView& view) {
    const HWND text = GetDlgItem(window, 0xFFFF);
    if (text == nullptr || GetDlgItem(window, 1016) != nullptr) return false;
    view.caption = WindowText(window);
    view.text = WindowText(text);
    const HICON warning = LoadIconW(nullptr, MAKEINTRESOURCEW(32515));  // IDI_WARNING
    for (const HWND child : Children(window)) {
        const std::string cls = ClassName(child);
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if (_stricmp(cls.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) {
            DWORD_PTR shown = 0;
            SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &shown);
            view.icon = view.icon || shown != 0;
            view.warningIcon = view.warningIcon || reinterpret_cast<HICON>(shown) == warning;
        }
        if (_stricmp(cls.c_str(), "Button") == 0 && IsWindowVisible(child)) view.buttons.push_back(GetDlgCtrlID(child));
    }
    return true;
}

// The centre of a rectangle, doubled so that odd sizes stay exact.
inline POINT DoubleCentre(const RECT& rect) { return {rect.left + rect.right, rect.top + rect.bottom}; }

inline RECT WorkArea() {
    RECT area{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

}  // namespace zel::win32::test
