// UnattendedWindowHost: the utility's windows without a screen and without anybody watching
// them, for the command line.
//
// Implements: platform::WindowHost, by way of HeadlessWindowHost, which keeps the windows,
// timers and modal loops on the clock it is given (RealClock in zelupdate-cli, SimClock in
// tests).
// Uses: nothing of the operating system.
// Does not implement: drawing or input. What a window would show (control texts, button states,
// warnings) is handed to `report` as it happens; the caller plays the user through the
// scripting of HeadlessWindowHost (When, ClickButton).
// Quirks it absorbs: a warning box has nobody to read it: it is answered at once, and the
// dialog goes on as it would after OK.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/headless/HeadlessWindowHost.h"

namespace zel::headless {

class UnattendedWindowHost final : public HeadlessWindowHost {
public:
    // `report` gets every text change, button state change and warning, in order.
    UnattendedWindowHost(emu::Clock& clock, std::function<void(const Event&)> report);

    // Hands what has not been reported yet to `report` (it is called on every change anyway).
    void Forward();

private:
    std::function<void(const Event&)> m_report;
    std::size_t m_forwarded = 0;
};

}  // namespace zel::headless
