// A whole run of the utility on the headless window system and emulated devices, on virtual
// time: the user and the devices are scripted, nothing waits for real.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ZelUpdateDlg.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/headless/HeadlessWindowHost.h"

namespace zel::testing {

using namespace std::chrono_literals;
using headless::Event;
using Kind = headless::Event::Kind;

class Scenario : public ::testing::Test {
protected:
    Scenario();
    ~Scenario() override;

    // Adds a programmer with the default (1 ms) timing unless told otherwise.
    sim::EmulatedHidDevices::DeviceId AddProgrammer(emu::ProgrammerSetup setup = {});
    emu::EmulatedProgrammer& Programmer() { return devices.Programmer(m_programmer); }

    // Runs the utility to its end.
    void Run();

    // The user presses Update once it is enabled after a finished read-back (the n-th time).
    void ClickUpdateWhenReady(int times = 1);
    // The same, once; `beforeTheClick` runs at that moment, just before the press.
    void ClickUpdateWhenReady(std::function<void()> beforeTheClick);
    // The user presses Exit when the status line shows `status`.
    void ExitWhenStatus(const std::string& status);

    const headless::Window& Main() const { return *host.MainWindow(); }
    std::string Cell(int id) const { return Main().Text(id); }
    std::vector<std::string> CurrentCells() const;
    // The status lines shown, in order (each change once).
    std::vector<std::string> StatusLines() const;
    std::vector<std::string> StatusLinesStartingWith(const std::string& prefix) const;
    std::vector<std::string> WarningTexts() const;
    std::size_t Count(Kind kind, std::int64_t detail) const;
    // Time of the first event of `kind` whose text equals `text` (or any text when empty).
    emu::TimePoint TimeOf(Kind kind, const std::string& text) const;

    // The reports the utility sent, in order.
    std::vector<emu::TrafficEntry> Outputs();

    sim::SimClock clock;
    sim::EmulatedHidDevices devices{clock};
    headless::HeadlessWindowHost host{clock};

private:
    bool ReadyForUpdate() const;

    sim::EmulatedHidDevices::DeviceId m_programmer = 0;
};

// The percentages of the progress lines of a whole transfer: k-th line floor(25 k / 24).
std::vector<std::string> ProgressLines(const std::string& prefix);

}  // namespace zel::testing
