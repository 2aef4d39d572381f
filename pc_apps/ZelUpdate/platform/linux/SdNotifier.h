// SdNotifier: the station tells systemd how it stands (a service with Type=notify).
//
// Implements: platform::ServiceManager.
// Uses: sd_notify and sd_watchdog_enabled of libsystemd, which read NOTIFY_SOCKET, and
// WATCHDOG_USEC with WATCHDOG_PID, from the environment at each call.
// Does not implement: file descriptors passed to the manager (FDSTORE), sd_notify's other
// states (RELOADING, MAINPID, ...), barriers.
// Quirks it absorbs: the environment is left as it is, so the station's workers inherit
// NOTIFY_SOCKET; they never notify (only the station has this object), and systemd takes
// notices from the main process alone (NotifyAccess=main, the default of Type=notify) in any
// case. A watchdog meant for another process (WATCHDOG_PID names it) is not this one's.
#pragma once

#include <chrono>
#include <string>

#include "platform/ServiceManager.h"

namespace zel {

class SdNotifier final : public platform::ServiceManager {
public:
    bool Listening() const override;
    bool Notify(const std::string& state) override;
    std::chrono::microseconds WatchdogInterval() const override;
};

}  // namespace zel
