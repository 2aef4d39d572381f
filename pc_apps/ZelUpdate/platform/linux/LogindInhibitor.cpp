// LogindInhibitor: see the header for what it implements, uses and absorbs.
#include "platform/linux/LogindInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <utility>

namespace zel {

LogindInhibitor::LogindInhibitor(std::string who, LogindInhibitorOptions options)
    : m_who(std::move(who)), m_options(std::move(options)) {}

LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::HoldSessionEnd(const std::string& reason) {
    if (reason == m_reason) return;
    m_reason = reason;
    if (reason.empty()) {
        m_lock.Reset();
        return;
    }
    if (UniqueFd lock = TakeLock(reason)) m_lock = std::move(lock);
}

UniqueFd LogindInhibitor::TakeLock(const std::string& why) {
    if (!m_bus) m_bus = sdbus::OpenBus(sdbus::BusKind::System, m_options.busAddress, m_options.timeout);
    if (!m_bus) return UniqueFd();
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(m_bus.Get(), &raw, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit") < 0)
        return UniqueFd();
    const sdbus::UniqueMessage call(raw);
    if (sd_bus_message_append(call.Get(), "ssss", "sleep:shutdown", m_who.c_str(), why.c_str(), "block") < 0)
        return UniqueFd();
    const sdbus::UniqueMessage reply = sdbus::CallWithin(m_bus.Get(), call.Get(), m_options.timeout);
    int fd = -1;
    if (!reply || sd_bus_message_read(reply.Get(), "h", &fd) < 0) {
        m_bus.Reset();  // refused, or no answer: made anew next time
        return UniqueFd();
    }
    // The message owns the descriptor it carries.
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace zel
