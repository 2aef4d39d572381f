// ServiceStatus: see the header.
#include "journal/ServiceStatus.h"

#include <utility>

namespace zel::journal {

ServiceStatus::ServiceStatus(std::unique_ptr<platform::ServiceManager> manager)
    : m_manager(std::move(manager)), m_watchdogEvery(m_manager->WatchdogInterval() / 2) {}

void ServiceStatus::Event(const station::StationEvent& event) {
    const station::Json& body = event.body;
    const std::string kind = metrics::TextField(body, "event");
    m_tally.Take(body);
    if (kind == "watching" && !m_ready) {
        m_ready = true;
        m_status = m_tally.Text();
        m_manager->Notify("READY=1\nSTATUS=" + m_status);
        m_lastPing = event.time.sinceStart;  // READY counts as the first sign of life
        return;
    }
    if (kind == "stopping" && m_stopping.empty()) {
        const std::string signal = metrics::TextField(body, "signal");
        m_stopping = "stopping on " + (signal.empty() ? std::string("a signal") : signal) + ": ";
        m_status = m_stopping + m_tally.Text();
        m_manager->Notify("STOPPING=1\nSTATUS=" + m_status);
        return;
    }
    if (!m_ready) return;
    const std::string status = m_stopping + m_tally.Text();
    if (status == m_status) return;
    m_status = status;
    m_manager->Notify("STATUS=" + m_status);
}

void ServiceStatus::Tick(const station::StationTime& time) {
    if (m_watchdogEvery.count() <= 0) return;
    if (m_lastPing && time.sinceStart - *m_lastPing < m_watchdogEvery) return;
    m_lastPing = time.sinceStart;
    m_manager->Notify("WATCHDOG=1");
}

}  // namespace zel::journal
