// QtWindowHost: the utility's dialogs as Qt 6 Widgets windows on the Linux desktop.
//
// Implements: platform::WindowHost and its DialogWindow (platform/WindowHost.h).
// Uses: Qt 6 Widgets: one top-level QWidget per dialog with a QLabel per static text or icon and
// a QPushButton per push button, a nested QEventLoop per modal run, QMessageBox for warnings,
// QTimer (Qt::PreciseTimer) for the window timers, posted events and an application event
// filter to order timer messages, QAction for the system-menu entries, QPainter for painting,
// QGuiApplication::commitDataRequest and QSessionManager for the session manager's logout.
// The dialog icon is ZelUpdate.ico, embedded as the Qt resource ":/zelupdate/ZelUpdate.ico".
// Does not implement: the Windows registry (the key is remembered, nothing is stored), the
// common controls (nothing to initialise), drag icons (there is no dragging of a minimised
// window), message box types other than one OK button (the utility shows no other), a window
// menu drawn by the window manager (see below), any hold on a session that ends without
// asking (see below).
// Platform quirks it absorbs:
// - Layout: templates are in dialog units; they are mapped to pixels with the base units of
//   the dialog font (QtDialogLayout.h), the desktop's UI font standing in for "MS Shell Dlg".
//   An icon control takes the size of the icon (32 x 32), as a Windows SS_ICON static does.
// - Message order: Qt delivers a due timer as soon as its dispatcher gets to it, possibly
//   before input or repaints that already wait. Here a timer expiry only marks the timer due;
//   the message reaches the dialog from a posted event of the lowest priority, and only after a
//   whole turn of the event loop in which no input, close, paint or expose event was
//   delivered, so waiting input and repaints go first, as WM_TIMER comes last on Windows. A
//   timer that expires again while it is due still yields one message.
// - No system menu: window managers give a program no menu of its own in the title bar. The
//   window's context menu (right click) stands in for it: "Minimize" (windows with a
//   minimise box), "Close" and whatever the dialog appends. The first entry appended with a
//   text (the About entry) also answers the key F1. Each is delivered as the system command it
//   carries; default processing carries out SC_MINIMIZE, SC_RESTORE and SC_CLOSE.
// - Enter and Esc never go to Qt's own dialog handling: Enter is the command of the focused push
//   button, else IDOK; Esc is IDCANCEL; the window manager's close (close box, Alt+F4) is the
//   close request. Disabling the focused button leaves no control focused (Qt would move the
//   focus on to the next button).
// - Texts are narrow strings shown as Latin-1, so every byte comes back unchanged from
//   GetItemText; like SetWindowTextA a text ends at its first zero byte. Static texts are
//   plain text (never rich text); "&" marks a mnemonic as on Windows.
// - Painting: the dialog's OnPaint runs in the widget's paint event; BeginPaint opens a
//   QPainter on the widget there. IsIconic() is the window's minimised state; Qt does not paint
//   minimised windows, so the minimised drawing seldom runs, and is harmless when it does.
// - Quitting: the host turns off QApplication's quit-on-last-window-closed: the modal runs end
//   the program, not Qt.
// - The session's end (HoldSessionEnd): Qt has no call of its own for it. While a window holds
//   it, the host passes the reason to the SessionEndHolds it was given (the composition root's
//   requests to the system: in ZelUpdate a logind lock and the desktop's Inhibit portal), and
//   cancels the logout when the session manager asks first: QGuiApplication::commitDataRequest,
//   which on Linux only the xcb platform emits, on X11 under an XSMP session manager. A logout
//   that does not ask, or is forced, ends the display connection, and with it the program: Qt's
//   xcb and Wayland platforms end the process when their connection breaks, before any signal
//   guard could keep the update going.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFont>

#include "platform/SessionEndHold.h"
#include "platform/WindowHost.h"
#include "platform/qt/QtDialogLayout.h"

class QWidget;

namespace zel::qt {

struct QtWindowHostOptions {
    // The font of every dialog; empty: the desktop's UI font at the template's point size.
    std::optional<QFont> dialogFont = std::nullopt;
    // Asked to hold the session's end while a window holds it (an update runs), each in turn:
    // the system's own requests (in ZelUpdate: a logind lock and the desktop's Inhibit portal).
    std::vector<platform::SessionEndHold*> sessionHolds = {};
};

// Object names that let tests and tools find the widgets: a dialog window is "dialog<id>"
// (template id), its controls "control<n>" (n: the control's index in the template); each
// carries its control id in the property "controlId".
inline constexpr const char* CONTROL_ID_PROPERTY = "controlId";

class QtWindowHost final : public platform::WindowHost {
public:
    // Needs a QApplication.
    explicit QtWindowHost(QtWindowHostOptions options = {});
    ~QtWindowHost() override;
    QtWindowHost(const QtWindowHost&) = delete;
    QtWindowHost& operator=(const QtWindowHost&) = delete;

    // WindowHost.
    void InitCommonControls() override;
    void SetRegistryKey(const std::string& key) override;
    int RunModal(int templateId, platform::DialogMessages& dialog, platform::DialogWindow* owner) override;
    std::string LoadString(int id) override;
    platform::IconHandle LoadIcon(int id) override;
    int GetSystemMetrics(platform::SystemMetric metric) override;

    // ---- The end of the process ---------------------------------------------------------
    // The process has been asked to end (in the Linux programs: SIGINT, SIGTERM, SIGHUP, seen
    // through a QSocketNotifier on LinuxSignalGuard's pipe). Open warnings are answered and every
    // window gets a close request, the topmost first, as from its close box; every 10 ms again
    // while one keeps itself open (the main window while an update runs), so it ends once the
    // update and its verification are over.
    void RequestTermination();
    bool TerminationRequested() const;
    // Told once, when the main window first drops the request.
    std::function<void()> onTerminationDropped;

    // ---- Looking in (tests and the screenshot tool) ---------------------------------------
    // The newest open window of a template, or null.
    QWidget* OpenWindow(int templateId) const;
    // The widget of a control of an open window (the first with that id), or null.
    static QWidget* Control(QWidget* window, int controlId);
    // Timers of the newest open window of a template that are armed now.
    std::size_t ArmedTimerCount(int templateId) const;
    // The result the last modal run of a template ended with.
    std::optional<int> LastResult(int templateId) const;
    // The base units the windows of a template are laid out with.
    DialogBaseUnits BaseUnits(int templateId) const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zel::qt
