#include "cli/DeviceRun.h"

#include <algorithm>
#include <charconv>

#include "app/ZelUpdateApp.h"
#include "app/ZelUpdateDlg.h"
#include "content/Contents.h"
#include "link/ProgrammerLink.h"
#include "platform/SelectedHidDevices.h"
#include "platform/headless/UnattendedWindowHost.h"
#include "res/resource.h"

namespace zel::cli {

namespace {

// The status lines the dialog ends a read-back with, and the two it ends an update with.
constexpr std::array<std::string_view, 6> kReadbackOutcomes = {
    "Programmer is Blank - Update Needed",
    "Last Update was Interrupted - Update Needed",
    "Ready",
    "One or More Updates Available - Update Needed",
    "Programmer is Up-to-Date - No Update Needed",
    "Content Verification Error - Update Needed",
};
constexpr std::string_view kUpdateComplete = "Update Complete";
constexpr std::string_view kUpdateFailed = "Update Failed - Retry Update";

struct Warning {
    std::string_view text;
    ExitCode code;
    const char* outcome;
};
constexpr std::array<Warning, 4> kWarnings = {{
    {"Programmer Not Found!", ExitCode::NoProgrammer, "no-programmer"},
    {"Error Retrieving Contents!", ExitCode::ReadbackError, "readback-error"},
    {"Error Updating Contents!", ExitCode::UpdateError, "update-error"},
    {"Error Retrieving Update!", ExitCode::Unexpected, "unexpected"},
}};

bool IsReadbackOutcome(std::string_view status) {
    return std::find(kReadbackOutcomes.begin(), kReadbackOutcomes.end(), status) != kReadbackOutcomes.end();
}

// Turns the window's status lines into progress with a time-left estimate.
class ProgressTracker {
public:
    ProgressTracker(const Programmer& programmer, RunListener& listener, emu::TimePoint start)
        : m_programmer(programmer), m_listener(listener), m_lastChange(start) {}

    void StatusChanged(const std::string& text, emu::TimePoint now) {
        const auto progress = ParseProgressLine(text);
        if (!progress) {
            m_phase.reset();
            m_lastChange = now;
            if (!text.empty()) m_listener.OnStatus(m_programmer, text);  // empty: the window's start
            return;
        }
        // A phase begins with the status line before its first progress line.
        if (m_phase != progress->first) {
            m_phase = progress->first;
            m_phaseStart = m_lastChange;
            m_firstStep = {now, progress->second};
        }
        m_lastChange = now;
        Progress shown{progress->first, progress->second, now - m_phaseStart, std::nullopt};
        const unsigned left = 100 - std::min(shown.percent, 100u);
        // The pace since the phase's first step; before a second step, since its beginning
        // (which holds the phase's set-up, such as the settling time after the write command).
        if (shown.percent > m_firstStep.second)
            shown.remaining = (now - m_firstStep.first) * left / (shown.percent - m_firstStep.second);
        else if (shown.percent > 0)
            shown.remaining = shown.elapsed * left / shown.percent;
        m_listener.OnProgress(m_programmer, shown);
    }

private:
    const Programmer& m_programmer;
    RunListener& m_listener;
    std::optional<Phase> m_phase;
    emu::TimePoint m_phaseStart{0};
    std::pair<emu::TimePoint, unsigned> m_firstStep{};  // time and percentage
    emu::TimePoint m_lastChange;
};

// The firmware version the running dialog was told, as the About box would show it without
// its "Firmware " label; empty before the dialog asked.
std::string FirmwareOfTheDialog() {
    constexpr std::string_view kLabel = "Firmware ";
    const auto* dialog = dynamic_cast<const CZelUpdateDlg*>(theApp.m_pMainWnd);
    if (dialog == nullptr || !dialog->m_strFirmwareVersion.starts_with(kLabel)) return {};
    return dialog->m_strFirmwareVersion.substr(kLabel.size());
}

// Whether DeviceContents holds what the programmer holds, as far as the running dialog knows:
// its last read-back ended with every block whole, and no update has sent anything since (while
// the update's blocks go out, the read-back before them is out of date; once its verification
// has read, that read-back counts). Nullopt while no dialog runs.
std::optional<bool> DialogKnowsTheContents() {
    const auto* dialog = dynamic_cast<const CZelUpdateDlg*>(theApp.m_pMainWnd);
    if (dialog == nullptr) return std::nullopt;
    return dialog->m_readState == READ_DONE && dialog->m_wholeBlockCount == CONTENT_BLOCK_COUNT &&
           dialog->m_updateState != UPDATE_SENDING;
}

VersionCells Cells(const headless::Window& window, int charger, int display, int programmer) {
    return {window.Text(charger), window.Text(display), window.Text(programmer)};
}

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Reading:
        return "reading";
    case Phase::Sending:
        return "sending";
    case Phase::Verifying:
        return "verifying";
    }
    return "";
}

std::optional<std::pair<Phase, unsigned>> ParseProgressLine(std::string_view status) {
    constexpr std::array<std::pair<std::string_view, Phase>, 3> kPrefixes = {{
        {"Retrieving Contents for Version Comparison (", Phase::Reading},
        {"Updating Contents - Sending Update (", Phase::Sending},
        {"Retrieving Contents for Update Verification (", Phase::Verifying},
    }};
    constexpr std::string_view kSuffix = "%)...";
    for (const auto& [prefix, phase] : kPrefixes) {
        if (!status.starts_with(prefix) || !status.ends_with(kSuffix)) continue;
        const std::string_view digits = status.substr(prefix.size(), status.size() - prefix.size() - kSuffix.size());
        unsigned percent = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), percent);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        return std::pair{phase, percent};
    }
    return std::nullopt;
}

DeviceResult RunOnDevice(platform::HidDevices& devices, emu::Clock& clock, const Programmer& programmer,
                         const RunRequest& request, RunListener& listener) {
    ResetProgrammerLink();
    ResetContentBuffers();
    platform::SelectedHidDevices view = platform::SelectedHidDevices::OfDevice(devices, programmer.interface);
    AttachHidDevices(&view);

    const emu::TimePoint start = clock.Now();
    // The programmer as the run comes to know it: its firmware version once the dialog asked.
    Programmer known = programmer;
    ProgressTracker tracker(known, listener, start);
    bool wrote = false;  // the update's blocks went out: a sending or verifying step was shown
    // Whether DeviceContents is the programmer's, as of the dialog's last change the run saw:
    // every read-back, sending step and warning shows a change, and the dialog's last one
    // comes after its last read or write.
    bool contentsKnown = false;
    headless::UnattendedWindowHost host(clock, [&](const headless::Event& event) {
        if (event.templateId != IDD_ZELUPDATE_DIALOG) return;
        if (known.firmware.empty()) known.firmware = FirmwareOfTheDialog();
        if (const std::optional<bool> knows = DialogKnowsTheContents()) contentsKnown = *knows;
        if (event.kind == headless::Event::Kind::WarningOpened)
            listener.OnWarning(known, event.text);
        else if (event.kind == headless::Event::Kind::TextChanged && event.control == IDC_STATUS) {
            const auto progress = ParseProgressLine(event.text);
            if (progress && progress->first != Phase::Reading) wrote = true;
            tracker.StatusChanged(event.text, event.time);
        }
    });

    const auto mainStatus = [&host] {
        const headless::Window* main = host.MainWindow();
        return main != nullptr && !main->ended && main->IsEnabled(IDC_BUTTON_EXIT) && !host.WarningOpen()
                   ? std::optional<std::string>(main->Text(IDC_STATUS))
                   : std::nullopt;
    };
    bool updating = false;
    bool upToDate = false;
    bool declined = false;
    std::optional<VersionCells> before;
    host.When([&] { return mainStatus() && IsReadbackOutcome(*mainStatus()); },
              [&] {
                  before = Cells(*host.MainWindow(), IDC_CURRENT_CHARGER, IDC_CURRENT_DISPLAY, IDC_CURRENT_PROGRAMMER);
                  const bool possible = host.MainWindow()->IsEnabled(IDC_BUTTON_UPDATE);
                  if (request.update && possible && request.confirm(*mainStatus())) {
                      updating = true;
                      // From the press on, a termination signal waits for the end of the
                      // update: ending in the middle would leave the programmer half written.
                      if (request.sessionHold != nullptr)
                          request.sessionHold->HoldSessionEnd(UPDATE_SESSION_HOLD_REASON);
                      if (request.signals != nullptr) {
                          request.signals->Hold(true);
                          host.When([&] { return request.signals->HeldSignal() != 0; },
                                    [&] {
                                        if (request.onHeld) request.onHeld(request.signals->HeldSignal());
                                    });
                      }
                      host.ClickButton(IDC_BUTTON_UPDATE);
                      host.When(
                          [&] {
                              const auto status = mainStatus();
                              return status && (*status == kUpdateComplete || *status == kUpdateFailed);
                          },
                          [&] { host.ClickButton(IDC_BUTTON_EXIT); });
                      return;
                  }
                  upToDate = request.update && !possible;
                  declined = request.update && possible;
                  host.ClickButton(IDC_BUTTON_EXIT);
              });

    AfxWinMain(theApp, host);
    host.Forward();
    // The update has ended, by its result or by a warning: signals end the process at once
    // again, unless one came meanwhile.
    if (updating && request.signals != nullptr) request.signals->Hold(false);
    if (updating && request.sessionHold != nullptr) request.sessionHold->HoldSessionEnd({});
    // The last discovery passed over the programmer because another of our processes holds its
    // lock: read before the record is reset.
    const bool lockRefused = ProgrammerLink.lockRefused;
    ResetProgrammerLink();  // the channels close before the view goes
    AttachHidDevices(nullptr);

    DeviceResult result;
    result.firmware = known.firmware;
    if (const headless::Window* main = host.MainWindow()) {
        result.status = main->Text(IDC_STATUS);
        result.current = Cells(*main, IDC_CURRENT_CHARGER, IDC_CURRENT_DISPLAY, IDC_CURRENT_PROGRAMMER);
        result.latest = Cells(*main, IDC_LATEST_CHARGER, IDC_LATEST_DISPLAY, IDC_LATEST_PROGRAMMER);
        result.updateEnabled = main->IsEnabled(IDC_BUTTON_UPDATE);
    }
    result.before = before.value_or(result.current);
    result.duration = clock.Now() - start;
    if (contentsKnown) result.contentsSha256 = ContentsSha256(DeviceContents);
    const auto set = [&result](ExitCode code, const char* outcome) {
        result.code = code;
        result.outcome = outcome;
    };
    if (!host.Warnings().empty()) {
        result.warning = host.Warnings().front().text;
        set(ExitCode::Unexpected, "unexpected");
        for (const Warning& warning : kWarnings)
            if (warning.text == result.warning) set(warning.code, warning.outcome);
        // The discovery before the run, its read-back or its update was refused by another
        // holder's lock, before anything was written: the programmer is busy, nothing failed.
        if (lockRefused && !wrote) set(ExitCode::Busy, "busy");
    } else if (host.Stuck()) {
        set(ExitCode::Unexpected, "unexpected");
    } else if (updating) {
        if (result.status == kUpdateComplete)
            set(ExitCode::Success, "updated");
        else if (result.status == kUpdateFailed)
            set(ExitCode::VerificationFailed, "verification-failed");
        else
            set(ExitCode::Unexpected, "unexpected");
    } else if (declined) {
        set(ExitCode::NotConfirmed, "not-confirmed");
    } else if (upToDate) {
        set(ExitCode::Success, "up-to-date");
    } else if (IsReadbackOutcome(result.status)) {
        set(ExitCode::Success, "read");
    } else {
        set(ExitCode::Unexpected, "unexpected");
    }
    return result;
}

}  // namespace zel::cli
