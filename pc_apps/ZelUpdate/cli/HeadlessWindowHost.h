// HeadlessWindowHost: the utility's windows without a screen, for the command line.
//
// Implements: platform::WindowHost, by way of sim::SimWindowHost, which keeps the windows,
// timers and modal loops on the clock it is given (RealClock in zelupdate-cli, SimClock in
// tests).
// Uses: nothing of the operating system.
// Does not implement: drawing or input. What a window would show (control texts, button states,
// warnings) is handed to `report` as it happens; the caller plays the user through the
// scripting of SimWindowHost (When, ClickButton).
// Quirks it absorbs: a warning box has nobody to read it: it is answered at once, and the
// dialog goes on as it would after OK.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/sim/SimWindowHost.h"

namespace zel::cli {

class HeadlessWindowHost final : public sim::SimWindowHost {
public:
    // `report` gets every text change, button state change and warning, in order.
    HeadlessWindowHost(emu::Clock& clock, std::function<void(const sim::SimEvent&)> report);

    // Hands what has not been reported yet to `report` (it is called on every change anyway).
    void Forward();

private:
    std::function<void(const sim::SimEvent&)> m_report;
    std::size_t m_forwarded = 0;
};

}  // namespace zel::cli
