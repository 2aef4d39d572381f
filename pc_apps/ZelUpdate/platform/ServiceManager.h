// The service manager a station runs under (systemd with Type=notify), told how the station
// stands: that it is ready, a status line, that it is alive (the watchdog) and that it stops.
// Implemented on Linux by platform/linux/SdNotifier (sd_notify of libsystemd).
#pragma once

#include <chrono>
#include <string>

namespace zel::platform {

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // A manager waits to hear from this process.
    virtual bool Listening() const = 0;
    // Tells the manager `state`: assignments, one a line ("READY=1\nSTATUS=2 updated"). False
    // when it could not be told.
    virtual bool Notify(const std::string& state) = 0;
    // How often the manager wants to hear "WATCHDOG=1" at the latest; zero: it keeps no watchdog.
    virtual std::chrono::microseconds WatchdogInterval() const = 0;
};

}  // namespace zel::platform
