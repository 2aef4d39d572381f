// What a system service tells its service manager, from its start to its end, apart from the
// system's calls: the pending states with a checkpoint that grows at every report and a wait
// hint (the manager takes a service whose checkpoint stops growing for longer than its hint
// as hung), the controls taken in each state, and the exit code it ends with.
//
// The station as a service: starting, then running, taking a stop and the system's
// pre-shutdown alike; on either it takes no further programmer and finishes the running
// updates, reporting stop-pending every kStopReportEvery with a new checkpoint until the
// station has returned; then stopped. A station that ended because it was asked to ends with
// 0; one that ended by itself (a wrong station file, say) ends with its exit code.
#pragma once

#include <chrono>

namespace zel::service {

enum class ServiceState { StartPending, Running, StopPending, Stopped };

struct ServiceReport {
    ServiceState state = ServiceState::StartPending;
    bool takesStop = false;  // the stop and pre-shutdown controls are accepted
    unsigned checkpoint = 0; // pending states only: grows at each report
    std::chrono::milliseconds waitHint{0};
    int exitCode = 0;        // Stopped: the service's own exit code; 0 none

    bool operator==(const ServiceReport&) const = default;
};

// The station's exit code when a stop ended it: 128 + the signal it was told the stop as.
inline constexpr int kStopSignal = 15;

// The reports of one run of the service, in order. Not thread-safe: its owner serialises.
class ServiceStatusSequence {
public:
    // How long the service may take to start, and between two reports while stopping.
    static constexpr std::chrono::milliseconds kStartHint{10'000};
    static constexpr std::chrono::milliseconds kStopHint{30'000};
    static constexpr std::chrono::milliseconds kStopReportEvery{5'000};
    // The system's pre-shutdown waits for the service at most this long: an update and its
    // verification take some 10 to 30 s per programmer, all of them at once.
    static constexpr std::chrono::milliseconds kPreshutdownTimeout{180'000};

    ServiceReport Starting();
    ServiceReport Running();
    // A stop or the system's pre-shutdown. The first starts the stop; a later one only reports
    // the state again (with a new checkpoint while pending).
    ServiceReport StopAsked();
    // While the station finishes: the next stop-pending report.
    ServiceReport StillStopping();
    // The station has returned `stationExitCode`.
    ServiceReport Stopped(int stationExitCode);
    // The state as last reported (for an interrogation).
    ServiceReport Current() const { return m_last; }
    bool Stopping() const { return m_last.state == ServiceState::StopPending; }

private:
    ServiceReport m_last;
    unsigned m_checkpoint = 0;
    bool m_stopAsked = false;
};

}  // namespace zel::service
