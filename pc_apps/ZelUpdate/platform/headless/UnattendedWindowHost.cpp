#include "platform/headless/UnattendedWindowHost.h"

namespace zel::headless {

UnattendedWindowHost::UnattendedWindowHost(emu::Clock& clock, std::function<void(const Event&)> report)
    : HeadlessWindowHost(clock), m_report(std::move(report)) {
    warningReadTime = emu::Duration{0};
    onChange = [this] { Forward(); };
}

void UnattendedWindowHost::Forward() {
    using Kind = Event::Kind;
    const std::vector<Event>& events = Events();
    for (; m_forwarded < events.size(); ++m_forwarded) {
        const Event& event = events[m_forwarded];
        if (event.kind == Kind::TextChanged || event.kind == Kind::EnabledChanged || event.kind == Kind::WarningOpened)
            m_report(event);
    }
}

}  // namespace zel::headless
