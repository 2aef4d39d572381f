#include "emulator/Clock.h"

#include <thread>

namespace zel::emu {

// Turns the clock-relative time back into a steady-clock time point; sleep_until returns at once
// for a past time.
void RealClock::WaitUntil(TimePoint when) { std::this_thread::sleep_until(m_start + when); }

}  // namespace zel::emu
