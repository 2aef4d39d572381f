#include "ScenarioFixture.h"

#include <algorithm>

#include "app/ZelUpdateApp.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"

namespace zel::testing {

Scenario::Scenario() {
    ResetProgrammerLink();
    ResetContentBuffers();
    AttachHidDevices(&devices);
}

Scenario::~Scenario() {
    ResetProgrammerLink();  // its channels go before the devices they belong to
    AttachHidDevices(nullptr);
}

sim::EmulatedHidDevices::DeviceId Scenario::AddProgrammer(emu::ProgrammerSetup setup) {
    m_programmer = devices.AddProgrammer(setup);
    return m_programmer;
}

void Scenario::Run() { AfxWinMain(theApp, host); }

bool Scenario::ReadyForUpdate() const {
    // Enabled after a status was shown, and no engine step pending: the run has come to rest.
    // (The template's buttons are enabled while the initialisation warns.)
    const headless::Window* w = host.MainWindow();
    return w != nullptr && !w->ended && w->IsEnabled(IDC_BUTTON_UPDATE) && w->timers.empty() &&
           !w->Text(IDC_STATUS).empty() && !host.WarningOpen();
}

void Scenario::ClickUpdateWhenReady(int times) {
    host.When([this] { return ReadyForUpdate(); },
              [this, times] {
                  host.ClickButton(IDC_BUTTON_UPDATE);
                  if (times > 1) ClickUpdateWhenReady(times - 1);
              });
}

void Scenario::ClickUpdateWhenReady(std::function<void()> beforeTheClick) {
    host.When([this] { return ReadyForUpdate(); },
              [this, beforeTheClick = std::move(beforeTheClick)] {
                  beforeTheClick();
                  host.ClickButton(IDC_BUTTON_UPDATE);
              });
}

void Scenario::ExitWhenStatus(const std::string& status) {
    host.When([this, status] { return host.MainWindow() != nullptr && Main().Text(IDC_STATUS) == status; },
              [this] { host.ClickButton(IDC_BUTTON_EXIT); });
}

std::vector<std::string> Scenario::CurrentCells() const {
    return {Cell(IDC_CURRENT_CHARGER), Cell(IDC_CURRENT_DISPLAY), Cell(IDC_CURRENT_PROGRAMMER)};
}

std::vector<std::string> Scenario::StatusLines() const {
    std::vector<std::string> lines;
    for (const Event& e : host.Events())
        if (e.kind == Kind::TextChanged && e.control == IDC_STATUS && e.templateId == IDD_ZELUPDATE_DIALOG)
            lines.push_back(e.text);
    return lines;
}

std::vector<std::string> Scenario::StatusLinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : StatusLines())
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

std::vector<std::string> Scenario::WarningTexts() const {
    std::vector<std::string> texts;
    for (const headless::Warning& w : host.Warnings()) texts.push_back(w.text);
    return texts;
}

std::size_t Scenario::Count(Kind kind, std::int64_t detail) const {
    return static_cast<std::size_t>(std::count_if(host.Events().begin(), host.Events().end(),
                                                  [&](const Event& e) { return e.kind == kind && e.detail == detail; }));
}

emu::TimePoint Scenario::TimeOf(Kind kind, const std::string& text) const {
    for (const Event& e : host.Events())
        if (e.kind == kind && (text.empty() || e.text == text)) return e.time;
    ADD_FAILURE() << "no such event: " << text;
    return emu::TimePoint{-1};
}

std::vector<emu::TrafficEntry> Scenario::Outputs() {
    std::vector<emu::TrafficEntry> outputs;
    for (const emu::TrafficEntry& e : Programmer().Traffic())
        if (e.kind == emu::TrafficEntry::Kind::Output) outputs.push_back(e);
    return outputs;
}

std::vector<std::string> ProgressLines(const std::string& prefix) {
    std::vector<std::string> lines;
    for (unsigned k = 1; k <= 96; ++k) lines.push_back(prefix + " (" + std::to_string(25 * k / 24) + "%)...");
    return lines;
}

}  // namespace zel::testing
