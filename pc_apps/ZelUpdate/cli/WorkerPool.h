// The life of the workers that run on several programmers at once (update --all, and watch):
// one worker process per programmer (platform/Workers.h), started as this program's
// single-programmer command with the identity of the programmer it is for, its JSON lines read
// as they come and told again through the command's own reporter as that programmer's events,
// its end told as that programmer's result. One piece for both: how a worker is started, how
// its lines are read, how the held termination signal is read and passed on, how its end is
// judged, and the history line of a worker that died without writing its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/ExitCodes.h"
#include "cli/History.h"
#include "cli/Programmers.h"
#include "emulator/Clock.h"
#include "platform/TerminationSignals.h"
#include "platform/Workers.h"

namespace zel::cli {

// The outcome of a programmer whose worker the command's termination signal ended in its
// read-back, before its run had a result: not done, nothing written (WorkerRun::End).
inline constexpr const char* kStoppedOutcome = "stopped";
// The outcome of a programmer that another of our processes holds (ExitCode::Busy).
inline constexpr const char* kBusyOutcome = "busy";
// The outcome of a programmer whose worker told of another programmer than the one it was
// started for (ExitCode::Unexpected): nothing it did is this programmer's.
inline constexpr const char* kWrongProgrammerOutcome = "wrong-programmer";

// What every worker of one command is started with.
struct WorkerRequest {
    bool update = false;  // update (with --yes: the asking, if any, was done before); else status
    // Passed on to every worker: --history FILE or --no-history, or nothing. Each worker appends
    // the line of its own run to the history.
    std::vector<std::string> history;
    // The bays (a worker is given its programmer's own as --bay NAME=PORT, so that its lines and
    // history name it) and the station's name (--station-name; none: not given).
    std::vector<station::Bay> bays;
    std::optional<std::string> stationName;
};

// The arguments a worker is started with for `programmer`: its node as --device, and its whole
// identity as the parent listed it (--worker-identity: serial number, port and node, in hex),
// so that it takes that programmer or none; its bay and the station's name, if any.
std::vector<std::string> WorkerArguments(const Programmer& programmer, const WorkerRequest& request);

// One programmer's worker, from its start to its end: its JSON lines told again through
// `reporter` as that programmer's events (Start once, before its first event or its Result).
class WorkerRun {
public:
    WorkerRun(const Programmer& programmer, Reporter& reporter);

    // One line of the worker's output. A worker's lines are this program's own JSON, but they
    // are read as outside input all the same: what is not understood is left out. A device or
    // result line whose identity is not the listed programmer's (WorkerIdentityText) marks the
    // run as on the wrong programmer: from then on none of its events is told as this one's.
    void Line(const std::string& line);
    // The worker has ended (none: it never started): its Result is told, and its code returned:
    // the programmer's, or the worker's own exit code when that is worse (its output failed, it
    // ended on a signal it held during its update). A run on the wrong programmer:
    // "wrong-programmer" (Unexpected), whatever its result said. Without a result line: the code
    // its summary gave when it ended before any run (its programmer gone: "no-programmer", or
    // busy: "busy"); "stopped", with 128 + `signal`, when `signal` (the termination signal the
    // command holds and passes on to its workers; 0: none) ended it before it told of any
    // writing: a worker ends at once on it only outside an update, so nothing was written; else
    // Unexpected.
    ExitCode End(std::optional<int> exitCode, int signal = 0);

    const Programmer& Of() const { return m_programmer; }
    // Once it has ended.
    const DeviceResult& Result() const { return *m_result; }
    // It ended without a result of its own and not as above (not stopped, not before a run):
    // it died (a crash, killed from outside). Once it has ended.
    bool Died() const { return m_died; }
    // The last phase it told: "starting" (none yet), "reading", "sending", "verifying".
    std::string LastPhase() const;

private:
    void Started();

    Programmer m_programmer;
    std::string m_identity;  // WorkerIdentityText of the listed programmer
    Reporter& m_reporter;
    bool m_started = false;
    std::optional<DeviceResult> m_result;
    std::optional<ExitCode> m_endedBeforeRun;  // the worker's summary said why it ran on nothing
    std::optional<Phase> m_lastPhase;          // the last progress it told
    bool m_wrongProgrammer = false;
    bool m_died = false;
};

// A worker's end, as WorkerPool tells it.
struct WorkerEnd {
    std::size_t tag = 0;  // as the caller gave it to Start
    Programmer programmer;
    DeviceResult result;
    ExitCode code = ExitCode::Unexpected;  // WorkerRun::End's
};

// The running workers of one command.
class WorkerPool {
public:
    // `signals`: held by the caller for the whole command (null: none); `history`: where the
    // line of a worker that died goes; `clock`: its duration; `outcomes` gathers every
    // programmer's outcome (AddOutcome).
    WorkerPool(platform::Workers& workers, WorkerRequest request, platform::TerminationSignals* signals,
               Reporter& reporter, HistoryRecorder& history, emu::Clock& clock, std::string& outcomes);

    // Starts `programmer`'s worker; `tag` names it to the caller in its end. A worker that could
    // not be started has ended at once: its end is returned (Unexpected).
    std::optional<WorkerEnd> Start(const Programmer& programmer, std::size_t tag);

    // Waits for the workers, for at most `limit` (none: until a worker's event, or a signal
    // held), telling their lines; the end of a worker when one has ended meanwhile. A worker
    // that died without its result and was not stopped gets a history line of the parent's
    // (outcome unexpected, its identity, LastPhase).
    std::optional<WorkerEnd> Wait(std::optional<std::chrono::milliseconds> limit);

    // The termination signal held (0: none), read from the signals until one is held; the
    // first time one is seen, it is passed on to the running workers (a worker in an update
    // finishes it; any other ends at once). A worker's end is judged against this one reading.
    int Held();

    std::size_t Running() const { return m_running.size(); }

private:
    struct Live {
        std::size_t tag;
        std::unique_ptr<WorkerRun> run;
        emu::TimePoint start;
    };
    WorkerEnd Ended(Live& live, std::optional<int> exitCode);

    platform::Workers& m_workers;
    WorkerRequest m_request;
    platform::TerminationSignals* m_signals;
    Reporter& m_reporter;
    HistoryRecorder& m_history;
    emu::Clock& m_clock;
    std::string& m_outcomes;
    std::map<std::size_t, Live> m_running;  // by worker number
    int m_held = 0;
};

}  // namespace zel::cli
