// Time as the emulated programmer and the hosts that drive it see it. The utility's own code
// never reads a clock: only hosts and the emulated devices do.
#pragma once

#include <chrono>

namespace zel::emu {

// Time since the clock's start.
using Duration = std::chrono::microseconds;
using TimePoint = Duration;

class Clock {
public:
    virtual ~Clock() = default;

    virtual TimePoint Now() const = 0;
    // Blocks the caller until `when`: a virtual clock jumps there, a real one sleeps. A time in
    // the past returns at once.
    virtual void WaitUntil(TimePoint when) = 0;
};

// The steady clock of the machine.
class RealClock final : public Clock {
public:
    RealClock() : m_start(std::chrono::steady_clock::now()) {}

    TimePoint Now() const override {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - m_start);
    }
    void WaitUntil(TimePoint when) override;

private:
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace zel::emu
