// One run of the utility's main dialog on one programmer, without a screen: the read-back and,
// when asked, the update with its verification, exactly as the window runs them. The caller
// plays no part in the dialog; this file plays the user: it presses Update when the read-back
// shows that an update is possible and the caller agrees, and Exit when there is nothing more
// to wait for.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/ExitCodes.h"
#include "cli/Programmers.h"
#include "emulator/Clock.h"
#include "platform/HidDevices.h"
#include "platform/SessionEndHold.h"
#include "platform/TerminationSignals.h"

namespace zel::cli {

// The transfers a status line's progress belongs to.
enum class Phase { Reading, Sending, Verifying };
const char* PhaseName(Phase phase);  // "reading", "sending", "verifying"

struct Progress {
    Phase phase = Phase::Reading;
    unsigned percent = 0;
    emu::Duration elapsed{0};                 // since the phase began
    // Estimated from the pace since the phase's first step (before a second step: since the
    // phase began); none at 0 %.
    std::optional<emu::Duration> remaining;
};

// A progress line of the main window, "<prefix> (<n>%)...": its phase and percentage.
std::optional<std::pair<Phase, unsigned>> ParseProgressLine(std::string_view status);

// What a run shows as it goes. Each call names the programmer with the firmware version the run
// has learnt so far (the dialog asks for it before anything else is shown).
class RunListener {
public:
    virtual ~RunListener() = default;
    virtual void OnProgress(const Programmer& programmer, const Progress& progress) = 0;
    // A status line that is not a progress line.
    virtual void OnStatus(const Programmer& programmer, const std::string& text) = 0;
    virtual void OnWarning(const Programmer& programmer, const std::string& text) = 0;
};

// The cells of the window's two rows of versions, in the order charger, display, programmer.
using VersionCells = std::array<std::string, 3>;

struct DeviceResult {
    ExitCode code = ExitCode::Unexpected;
    // "read" (status), "up-to-date", "updated", "verification-failed", "not-confirmed",
    // "no-programmer", "busy" (a discovery of the run was refused by another of our processes'
    // lock, before anything was written; the warning stays the window's), "readback-error",
    // "update-error", "unexpected"; with several programmers at once also "stopped"
    // (kStoppedOutcome: the command's signal ended the worker's read-back) and
    // "wrong-programmer" (the worker told of another programmer than the one listed).
    std::string outcome;
    std::string status;         // the status line at the end
    VersionCells current;       // as the window shows them at the end
    VersionCells before;        // as the read-back found them (before an update); the same as
                                // `current` when the read-back did not end
    VersionCells latest;
    bool updateEnabled = false; // the Update button at the end: an update is possible
    std::string warning;        // the warning the run ended with; empty: none
    emu::Duration duration{0};  // from the start of the run to its end, on the run's clock
    std::string firmware;       // the firmware version the dialog was told; empty: not asked
    // The SHA-256 (64 hex digits) of the programmer's contents as the run's last read-back found
    // them: only when that read-back ended with all 1536 blocks whole and nothing was sent to the
    // programmer after it (an update whose sending failed leaves it unknown). Empty: not known.
    std::string contentsSha256;
};

struct RunRequest {
    bool update = false;
    // Asked once the read-back shows that an update is possible (with its status line); false
    // leaves the programmer as it is.
    std::function<bool(const std::string& status)> confirm;
    // Held from the Update press until the update and its verification have ended (null: no
    // signals to hold). `onHeld` is told once, as soon as the run sees a signal held during its
    // update; the update goes on to its end all the same.
    platform::TerminationSignals* signals = nullptr;
    std::function<void(int signal)> onHeld;
    // Asked to hold the session's end, a shutdown and a suspend for as long as the signals are
    // held (null: nothing to ask).
    platform::SessionEndHold* sessionHold = nullptr;
};

// Runs the utility on `programmer`, with discovery restricted to the interfaces of that device
// (platform::SelectedHidDevices over `devices`), on `clock`. The dialog, its link record and the
// content buffers are the process's: they are reset before and after.
DeviceResult RunOnDevice(platform::HidDevices& devices, emu::Clock& clock, const Programmer& programmer,
                         const RunRequest& request, RunListener& listener);

}  // namespace zel::cli
