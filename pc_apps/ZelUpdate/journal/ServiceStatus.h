// The station under a service manager (systemd, Type=notify): tells it READY=1 once the station
// watches, keeps STATUS= current ("4 updated, 0 up to date, 1 failed, 2 in progress"), answers
// its watchdog and tells STOPPING=1 when a termination signal came. The manager's side is
// platform/ServiceManager.h (platform/linux/SdNotifier).
//
// The watchdog is answered on the station's tick (at least every second) once half its interval
// has passed on the station's clock since the last answer: a station whose loop stalls stops
// answering, and the manager ends it. A status line is sent only when it changed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "metrics/StationTally.h"
#include "platform/ServiceManager.h"
#include "station/StationEvents.h"

namespace zel::journal {

class ServiceStatus final : public station::StationListener {
public:
    explicit ServiceStatus(std::unique_ptr<platform::ServiceManager> manager);

    void Event(const station::StationEvent& event) override;
    void Tick(const station::StationTime& time) override;

private:

    std::unique_ptr<platform::ServiceManager> m_manager;
    std::chrono::nanoseconds m_watchdogEvery;  // half the manager's interval; zero: none
    metrics::StationTally m_tally;
    bool m_ready = false;
    std::string m_stopping;  // "stopping on SIGTERM: " once the signal came
    std::string m_status;    // the last one sent
    std::optional<std::chrono::nanoseconds> m_lastPing;
};

}  // namespace zel::journal
