// zelupdate-cli watch: a production-line station. It takes every programmer present when it
// starts and every one plugged in while it runs, each once per connection, and runs status or
// an update on it in a worker process of its own (as update --all does), side by side with the
// others, until a termination signal; then it lets the runs in progress end and writes its
// summary.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/ExitCodes.h"
#include "cli/History.h"
#include "cli/Programmers.h"
#include "emulator/Clock.h"
#include "platform/DeviceArrivals.h"
#include "platform/HidDevices.h"
#include "platform/TerminationSignals.h"
#include "platform/Workers.h"
#include "station/StationEvents.h"

namespace zel::cli {

// What the station has done so far, by the programmers' results. A result "busy" (its worker
// found another of our processes holding it) is not counted: the programmer was not run on, and
// is taken again once it is free.
struct WatchCounts {
    std::size_t updated = 0;      // written and verified
    std::size_t upToDate = 0;     // nothing to write (update), or status found nothing to update
    std::size_t needsUpdate = 0;  // status only: an update is possible
    std::size_t failed = 0;       // any other result: a non-zero exit code
    std::size_t stopped = 0;      // the station's signal ended its worker in a read-back: not done
    void Add(const DeviceResult& result);
    std::size_t Total() const { return updated + upToDate + needsUpdate + failed + stopped; }
};

// The outcome of a result in the station's words: "updated", "up to date", "needs an update",
// "stopped by SIGINT before its run ended, nothing written" or the outcome's own name
// ("update-error", "no-programmer", ...).
std::string WatchOutcome(const DeviceResult& result,
                         const std::function<std::string(int)>& signalName = platform::TerminationSignalName);

// How the station's words name the signals: by default their POSIX names; a system whose
// signals are other events (the console's on Windows) names them its own way.
struct WatchWords {
    std::function<std::string(int signal)> signalName = platform::TerminationSignalName;
    std::string stopWith = "SIGINT or SIGTERM";  // what stops the station, as its first notice says
    std::vector<station::Bay> bays;  // the station's bays: the table has a column of them
};

// The station's output. Each programmer is known by its node (two may share a serial number).
// Reporter's calls tell a run (Start, its events, Result); the station adds its own.
class WatchReporter : public Reporter {
public:
    // The station is watching. `update`: it updates, else it reads.
    virtual void Watching(bool update) = 0;
    // Taken: it runs as soon as a worker is free (--jobs). `sharesSerialWith`: another
    // programmer connected now that has the same serial number (null: none); the two are told
    // apart by their ports and nodes only.
    virtual void Queued(const Programmer& programmer, const Programmer* sharesSerialWith) = 0;
    // Another of our processes holds its lock (the station's look found it so, or its worker
    // did): the station takes it once it is free. `sharesSerialWith` as for Queued.
    virtual void Busy(const Programmer& programmer, const Programmer* sharesSerialWith) = 0;
    // With bays set, an interface at a port that is no bay's: never opened (whether it is a
    // programmer is not known; `programmer` holds its id and interface). Once per connection.
    virtual void NotABay(const Programmer& programmer) = 0;
    // Pulled out (after its result, if it had a run); also one that was not a bay.
    virtual void Left(const Programmer& programmer) = 0;
    // A notice of the station's own on stderr ("zelupdate-cli: ...").
    virtual void Note(const std::string& text) = 0;
    // A signal came: the station takes no further programmer and waits for `running` runs. The
    // table (if any) goes: the workers, which write on the same stderr, may now say that they
    // finish their updates first.
    virtual void Stopping(int signal, std::size_t running) = 0;
    // The counts are the reporter's own: it sees every Result.
    virtual const WatchCounts& Counts() const = 0;
};

// `table`: stderr is a terminal (`columns` wide): a table of the programmers, redrawn in place
// at the bottom.
std::unique_ptr<WatchReporter> MakeWatchTextReporter(std::ostream& out, std::ostream& err, bool table,
                                                    WatchWords words = {}, TerminalColumns columns = nullptr);
// The station's events as JSON objects (station/StationEvents.h lists them), each handed to
// `sink` as it is made: the lines of --json, and the events the station's listeners take. The
// notices go to `err` as text (null: nowhere, another reporter says them). `settings` is what
// the "watching" event tells of the station.
std::unique_ptr<WatchReporter> MakeWatchEventReporter(JsonSink sink, std::ostream* err, WatchWords words,
                                                     station::StationSettings settings);
// Both reporters are told everything, in turn; the counts are the first's.
std::unique_ptr<WatchReporter> MakeWatchTeeReporter(std::unique_ptr<WatchReporter> first,
                                                   std::unique_ptr<WatchReporter> second);

struct WatchRequest {
    bool update = false;   // update (the asking, if any, was done before); else status
    std::size_t jobs = 0;  // at most this many workers at once; 0: no bound
    // Only programmers at these USB port paths (none: any port) whose serial number starts with
    // `serialPrefix` (none: any). Other interfaces are never opened.
    std::vector<std::string> ports;
    std::optional<std::string> serialPrefix;
    std::vector<std::string> history;  // passed on to every worker (WorkerRequest::history)
    // With bays, only the programmers at a bay's port are taken; an interface at any other port
    // is never opened, and is told as not a bay. The workers are given their bay, and the
    // station's name when there is one (WorkerRequest).
    std::vector<station::Bay> bays;
    std::optional<std::string> stationName;
    // Called on every round of the station's loop, at least once a second on `clock` while it
    // runs (null: nothing).
    std::function<void()> tick;
    // Held for the whole station (null: none); the station ends once one was held and the runs
    // in progress have ended.
    platform::TerminationSignals* signals = nullptr;
    // How often a busy programmer is looked at again.
    emu::Duration busyRetry = std::chrono::seconds(2);
};

// Runs the station until a signal is held and returns the worst code of its programmers' runs
// and, raised above them, 128 + the signal's number. Unexpected when the arrivals cannot be
// watched. `history` gets the line of a worker that died without writing its own.
ExitCode RunWatch(const WatchRequest& request, platform::HidDevices& devices, platform::DeviceArrivals& arrivals,
                  platform::Workers& workers, emu::Clock& clock, WatchReporter& reporter, HistoryRecorder& history,
                  std::string& outcomes);

}  // namespace zel::cli
