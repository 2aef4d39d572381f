// SessionEndHold: asks the system to let an update finish before it ends the user's session,
// shuts down or suspends, for a program that has no window of its own to be asked through
// (the command line, its workers) or whose window system asks nobody (the terminal front-end,
// the Qt window where the session does not ask).
//
// Implementations: LogindInhibitor (platform/linux: a logind inhibitor lock, sleep and
// shutdown, mode block, taken over D-Bus), PortalInhibitor (platform/linux: the desktop's
// Inhibit portal, logout and suspend, for the Qt window), Win32SessionEndWindow (platform/win32: a hidden
// top-level window on a thread of its own that answers WM_QUERYENDSESSION and registers a
// shutdown block reason); the tests record the calls.
#pragma once

#include <string>

namespace zel::platform {

class SessionEndHold {
public:
    virtual ~SessionEndHold() = default;

    // While `reason` is not empty, the session's end, a shutdown and a suspend are asked to wait
    // and are told `reason` as what they wait for; an empty reason lets them go again. Setting
    // the reason that is held already changes nothing. A request only: where the system keeps
    // no such requests (no logind, a container), nothing happens and nothing is said. Destroying
    // the object lets go.
    virtual void HoldSessionEnd(const std::string& reason) = 0;
};

}  // namespace zel::platform
