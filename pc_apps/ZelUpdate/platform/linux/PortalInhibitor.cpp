// PortalInhibitor: see the header for what it implements, uses and absorbs.
#include "platform/linux/PortalInhibitor.h"

#include <systemd/sd-bus.h>

#include <utility>

namespace zel {

PortalInhibitor::PortalInhibitor(PortalInhibitorOptions options) : m_options(std::move(options)) {}

PortalInhibitor::~PortalInhibitor() = default;

void PortalInhibitor::HoldSessionEnd(const std::string& reason) {
    if (reason == m_reason) return;
    m_reason = reason;
    // A new reason: a new request on a new connection, which the old one's end lets go of.
    sdbus::UniqueBus previous = std::move(m_bus);
    m_taken = false;
    if (reason.empty()) return;

    sdbus::UniqueBus bus = sdbus::OpenBus(sdbus::BusKind::User, m_options.busAddress, m_options.timeout);
    if (!bus) return;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.Get(), &raw, "org.freedesktop.portal.Desktop",
                                       "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit",
                                       "Inhibit") < 0)
        return;
    const sdbus::UniqueMessage call(raw);
    if (sd_bus_message_append(call.Get(), "sua{sv}", "", kFlags, 1, "reason", "s", reason.c_str()) < 0) return;
    const sdbus::UniqueMessage reply = sdbus::CallWithin(bus.Get(), call.Get(), m_options.timeout);
    const char* handle = nullptr;
    m_taken = reply && sd_bus_message_read(reply.Get(), "o", &handle) >= 0;
    m_bus = std::move(bus);  // kept even without an answer: a late one holds until the hold is lifted
}

}  // namespace zel
