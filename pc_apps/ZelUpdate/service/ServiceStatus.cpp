/*
 * Builds each report of the service's life and keeps it as the last one, so StopAsked and
 * StillStopping return it unchanged once stopped. The checkpoint grows by one per pending report
 * and goes back to zero on Running.
 */
#include "service/ServiceStatus.h"

namespace zel::service {

ServiceReport ServiceStatusSequence::Starting() {
    return m_last = {ServiceState::StartPending, false, ++m_checkpoint, kStartHint, 0};
}

ServiceReport ServiceStatusSequence::Running() {
    // Asked to stop while starting: it stays stopping.
    if (m_stopAsked) return StillStopping();
    m_checkpoint = 0;
    return m_last = {ServiceState::Running, true, 0, std::chrono::milliseconds{0}, 0};
}

ServiceReport ServiceStatusSequence::StopAsked() {
    if (m_last.state == ServiceState::Stopped) return m_last;
    m_stopAsked = true;
    return StillStopping();
}

ServiceReport ServiceStatusSequence::StillStopping() {
    if (m_last.state == ServiceState::Stopped || !m_stopAsked) return m_last;
    return m_last = {ServiceState::StopPending, false, ++m_checkpoint, kStopHint, 0};
}

ServiceReport ServiceStatusSequence::Stopped(int stationExitCode) {
    // Exit 143 (128 + 15) after a stop was asked reports 0; any other code, or 143 with no stop
    // asked, is reported as it is.
    const bool asAsked = m_stopAsked && stationExitCode == 128 + kStopSignal;
    return m_last = {ServiceState::Stopped, false, 0, std::chrono::milliseconds{0}, asAsked ? 0 : stationExitCode};
}

}  // namespace zel::service
