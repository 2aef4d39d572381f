#include "cli/HeadlessWindowHost.h"

namespace zel::cli {

HeadlessWindowHost::HeadlessWindowHost(emu::Clock& clock, std::function<void(const sim::SimEvent&)> report)
    : sim::SimWindowHost(clock), m_report(std::move(report)) {
    warningReadTime = emu::Duration{0};
    onChange = [this] { Forward(); };
}

void HeadlessWindowHost::Forward() {
    using Kind = sim::SimEvent::Kind;
    const std::vector<sim::SimEvent>& events = Events();
    for (; m_forwarded < events.size(); ++m_forwarded) {
        const sim::SimEvent& event = events[m_forwarded];
        if (event.kind == Kind::TextChanged || event.kind == Kind::EnabledChanged || event.kind == Kind::WarningOpened)
            m_report(event);
    }
}

}  // namespace zel::cli
