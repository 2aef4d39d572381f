// SimClock: virtual time for tests. Nothing ever sleeps: a wait jumps the clock to its end.
//
// Implements: emu::Clock.
// Uses: nothing of the operating system.
// Does not implement: timers of its own; the window host keeps its timer queue and jumps the
// clock to the next due one, and devices compute when their events are due.
// Quirks: none; time only moves when somebody waits (or a test advances it).
#pragma once

#include "emulator/Clock.h"

namespace zel::sim {

class SimClock final : public emu::Clock {
public:
    emu::TimePoint Now() const override { return m_now; }
    void WaitUntil(emu::TimePoint when) override {
        if (when > m_now) m_now = when;
    }
    void Advance(emu::Duration by) { m_now += by; }

private:
    emu::TimePoint m_now{0};
};

}  // namespace zel::sim
