// zelupdate-cli: the utility's read-back and update for scripts and production lines, on the
// same core as the window. The composition root (main/CliMain.cpp) supplies the system.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "cli/CliOptions.h"
#include "cli/History.h"
#include "platform/Workers.h"
#include "emulator/Clock.h"
#include "platform/DeviceArrivals.h"
#include "platform/HidDevices.h"
#include "station/StationEvents.h"
#include "platform/SessionEndHold.h"
#include "platform/TerminationSignals.h"

namespace zel::cli {

struct CliEnvironment {
    platform::HidDevices& devices;  // the system's HID interfaces
    emu::Clock& clock;              // the dialog's timers run on it
    std::ostream& out;
    std::ostream& err;
    bool inputIsTerminal = false;   // stdin: someone can be asked
    bool errorIsTerminal = false;   // stderr: progress as a bar
    // Asks the user a yes-or-no question (only when inputIsTerminal); true is yes.
    std::function<bool(const std::string& question)> ask;
    std::string version;            // the product version, e.g. "1.0.0.1"
    // SIGINT, SIGTERM and SIGHUP: held during an update (null: none to hold).
    platform::TerminationSignals* signals = nullptr;
    // Runs several programmers at once, one worker process each; null: one after another in
    // this process.
    platform::Workers* workers = nullptr;
    // UTC wall time, for the history's lines (durations come from `clock`).
    std::function<std::chrono::system_clock::time_point()> wallClock = std::chrono::system_clock::now;
    // The history kept in `file` (--history), or without one in the system's place for it.
    // Unset: no history is kept.
    std::function<std::unique_ptr<HistoryStore>(const std::optional<std::string>& file)> openHistory = nullptr;
    // What --help says of the history's place and of the signals.
    SystemUsage usage = {};
    // The programmers plugged in and pulled out from now on, for watch (it needs `workers` too);
    // unset or null: watch cannot run here.
    std::function<std::unique_ptr<platform::DeviceArrivals>()> watchArrivals = nullptr;
    // Asked to hold the session's end, a shutdown and a suspend while an update runs in this
    // process (null: nothing to ask).
    platform::SessionEndHold* sessionHold = nullptr;
    // The width of stderr's terminal in columns, asked at each redraw (the window may be resized
    // meanwhile); lines redrawn in place are cut to it. 0: not known, taken as 80.
    std::function<std::size_t()> terminalColumns = [] { return std::size_t{80}; };
    // The machine's name: a station's name unless --station-name gives one, in its history.
    std::string machineName = {};
    // The pieces that take a station's events on this system (the page, the metrics, the
    // journal...), as its settings ask; each is told every event of the station. Throws
    // std::runtime_error saying what could not be opened (an address in use, say): the station
    // does not start. Unset: none.
    std::function<std::vector<std::unique_ptr<station::StationListener>>(const station::StationSettings&)>
        openRooms = nullptr;
};

// Runs one command line (the arguments after the program name) and returns the exit code.
// A write to `out` or `err` that fails stops nothing: the command goes on to its end, then says
// so on `err` (with the outcome) and ends with ExitCode::OutputFailed or higher. A signal held
// during an update ends the command after that update, with its result and the summary written,
// with 128 + the signal's number; no further programmer is started.
int RunCli(std::span<const std::string> arguments, CliEnvironment& environment);

}  // namespace zel::cli
