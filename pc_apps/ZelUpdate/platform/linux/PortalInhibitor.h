// PortalInhibitor: while an update runs, the desktop is asked to hold a logout (and a suspend):
// the Inhibit portal of xdg-desktop-portal on the user's session bus.
//
// Implements: platform::SessionEndHold.
// Uses: sd-bus of libsystemd (SdBus.h) on the session bus:
// org.freedesktop.portal.Inhibit.Inhibit(window "", flags logout 1 | suspend 4, {"reason": reason})
// on org.freedesktop.portal.Desktop, /org/freedesktop/portal/desktop. Each hold has a connection
// of its own; closing it lets go (the portal closes the requests of a caller that leaves the
// bus, as Request.Close would).
// Does not implement: a parent window for the desktop's dialogs (the window identifier stays
// empty), the portal's session-state monitor (CreateMonitor, QueryEndResponse), threads. Nothing
// is ever said: without a session bus or a portal, or when the desktop's backend refuses, the
// hold quietly holds nothing.
// Quirks it absorbs:
// - What a hold does is the desktop's: GNOME's backend hands it to gnome-session, whose logout
//   and power-off dialogs then list the reason and offer to go on anyway; backends that know
//   only suspend and idle (KDE's, the GTK one outside GNOME) may refuse it. The portal answers
//   the call with the request's handle before its backend has decided, and says the outcome
//   only in a signal, which is not waited for.
// - The portal may first have to be started by the bus: the call waits at most `timeout` and
//   the update does not wait longer. A call that timed out is still delivered once the portal
//   runs, and the hold then holds after all, for as long as the connection stays; lifting the
//   hold closes the connection whatever the call's fate.
#pragma once

#include <chrono>
#include <string>

#include "platform/SessionEndHold.h"
#include "platform/linux/SdBus.h"

namespace zel {

struct PortalInhibitorOptions {
    // The bus to ask the portal on; empty: the user's session bus (DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus).
    std::string busAddress;
    // The longest the call may take, the connection's set-up included.
    std::chrono::milliseconds timeout{1000};
};

class PortalInhibitor final : public platform::SessionEndHold {
public:
    explicit PortalInhibitor(PortalInhibitorOptions options = {});
    ~PortalInhibitor() override;
    PortalInhibitor(const PortalInhibitor&) = delete;
    PortalInhibitor& operator=(const PortalInhibitor&) = delete;

    void HoldSessionEnd(const std::string& reason) override;

    // The portal took the last request (its handle came back); whether the desktop keeps it is
    // the desktop's.
    bool RequestTaken() const { return m_taken; }

    // The flags asked for: logout and suspend.
    static constexpr unsigned kFlags = 1 | 4;

private:
    PortalInhibitorOptions m_options;
    std::string m_reason;
    sdbus::UniqueBus m_bus;  // open while a hold is asked for
    bool m_taken = false;
};

}  // namespace zel
