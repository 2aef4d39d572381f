#include "cli/WorkerPool.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/CliOptions.h"
#include "cli/JsonCells.h"

namespace zel::cli {

namespace {

using Json = nlohmann::json;

// A worker's lines are this program's own JSON, but they are read as outside input all the
// same: a field that is missing or of another type reads as empty.
std::string Text(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

long long Number(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

VersionCells Cells(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return {};
    VersionCells cells;
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = Text(*found, kCellNames[i]);
    return cells;
}

std::optional<Phase> PhaseNamed(const std::string& name) {
    for (const Phase phase : {Phase::Reading, Phase::Sending, Phase::Verifying})
        if (name == PhaseName(phase)) return phase;
    return std::nullopt;
}

// The outcome a worker's exit code stands for when it ended before any run: its programmer was
// gone or busy by the time the worker looked for it.
const char* OutcomeOf(ExitCode code) {
    switch (code) {
    case ExitCode::Success:
        return "read";
    case ExitCode::NotConfirmed:
        return "not-confirmed";
    case ExitCode::NoProgrammer:
        return "no-programmer";
    case ExitCode::Busy:
        return kBusyOutcome;
    default:
        return "unexpected";
    }
}

// A programmer's exit code as a worker's line gives it; one that is none of ours is Unexpected.
ExitCode CodeOf(long long code) {
    const bool known = code >= 0 && code <= ToInt(ExitCode::Busy) && code != 1;
    return known ? static_cast<ExitCode>(code) : ExitCode::Unexpected;
}

}  // namespace

std::vector<std::string> WorkerArguments(const Programmer& programmer, const WorkerRequest& request) {
    std::vector<std::string> arguments{request.update ? "update" : "status",    "--device", programmer.interface.path,
                                       "--worker-identity", WorkerIdentityText(programmer.interface), "--json"};
    if (request.update) arguments.push_back("--yes");
    arguments.insert(arguments.end(), request.history.begin(), request.history.end());
    for (const station::Bay& bay : request.bays)
        if (!programmer.bay.empty() && bay.name == programmer.bay) {
            arguments.push_back("--bay");
            arguments.push_back(bay.name + "=" + bay.port);
        }
    if (request.stationName) {
        arguments.push_back("--station-name");
        arguments.push_back(*request.stationName);
    }
    return arguments;
}

WorkerRun::WorkerRun(const Programmer& programmer, Reporter& reporter)
    : m_programmer(programmer), m_identity(WorkerIdentityText(programmer.interface)), m_reporter(reporter) {}

void WorkerRun::Line(const std::string& line) {
    if (m_wrongProgrammer) return;  // its events are another programmer's
    const Json event = Json::parse(line, nullptr, false);
    if (!event.is_object()) return;
    const std::string kind = Text(event, "event");
    // The lines that name the programmer name it by the bytes the worker found, which must be
    // the ones listed: a programmer that took the listed one's node is another programmer.
    if ((kind == "device" || kind == "result") && Text(event, "identity") != m_identity) {
        m_wrongProgrammer = true;
        return;
    }
    if (kind == "device") {
        m_programmer.firmware = Text(event, "firmware");
        Started();
    } else if (kind == "progress") {
        const std::optional<Phase> phase = PhaseNamed(Text(event, "phase"));
        if (!phase) return;
        Progress progress;
        progress.phase = *phase;
        progress.percent = static_cast<unsigned>(std::clamp(Number(event, "percent"), 0LL, 100LL));
        progress.elapsed = std::chrono::milliseconds(Number(event, "elapsedMs"));
        if (event.contains("remainingMs") && event["remainingMs"].is_number_integer())
            progress.remaining = std::chrono::milliseconds(Number(event, "remainingMs"));
        m_lastPhase = *phase;
        Started();
        m_reporter.OnProgress(m_programmer, progress);
    } else if (kind == "status") {
        Started();
        m_reporter.OnStatus(m_programmer, Text(event, "text"));
    } else if (kind == "warning") {
        Started();
        m_reporter.OnWarning(m_programmer, Text(event, "text"));
    } else if (kind == "result" && !m_result) {
        DeviceResult result;
        result.code = CodeOf(Number(event, "exitCode"));
        result.outcome = Text(event, "outcome");
        result.status = Text(event, "status");
        result.current = Cells(event, "current");
        result.latest = Cells(event, "latest");
        const auto enabled = event.find("updateEnabled");
        result.updateEnabled = enabled != event.end() && enabled->is_boolean() && enabled->get<bool>();
        result.warning = Text(event, "warning");
        result.firmware = m_programmer.firmware;
        m_result = std::move(result);
    } else if (kind == "summary" && !m_result) {
        const auto error = event.find("error");
        if (error != event.end() && error->is_string()) m_endedBeforeRun = CodeOf(Number(event, "exitCode"));
    }
}

ExitCode WorkerRun::End(std::optional<int> exitCode, int signal) {
    Started();
    if (m_wrongProgrammer) {
        // Whatever it did, it did to another programmer; this one it never ran on.
        m_result = DeviceResult{};
        m_result->code = ExitCode::Unexpected;
        m_result->outcome = kWrongProgrammerOutcome;
        m_reporter.Result(m_programmer, *m_result);
        return m_result->code;
    }
    const bool told = m_result.has_value();
    if (!told) {
        // Ended by the signal passed on to it, in a read-back: its programmer was not done, and
        // nothing went wrong with it. A worker that told of writing holds that signal until its
        // update and verification have ended, so it cannot end by it.
        const bool writing = m_lastPhase && *m_lastPhase != Phase::Reading;
        const bool stopped = !m_endedBeforeRun && !writing && signal != 0 && exitCode &&
                             *exitCode == kSignalExitBase + signal;
        const ExitCode code = stopped ? static_cast<ExitCode>(kSignalExitBase + signal)
                                      : m_endedBeforeRun.value_or(ExitCode::Unexpected);
        m_died = exitCode.has_value() && !stopped && !m_endedBeforeRun;
        m_result = DeviceResult{};
        m_result->code = code;
        m_result->outcome = stopped ? kStoppedOutcome : OutcomeOf(code);
    }
    m_reporter.Result(m_programmer, *m_result);
    ExitCode code = m_result->code;
    if (told && exitCode) code = Worse(code, static_cast<ExitCode>(*exitCode));
    return code;
}

std::string WorkerRun::LastPhase() const { return m_lastPhase ? PhaseName(*m_lastPhase) : "starting"; }

void WorkerRun::Started() {
    if (m_started) return;
    m_started = true;
    m_reporter.Start(m_programmer);
}

WorkerPool::WorkerPool(platform::Workers& workers, WorkerRequest request, platform::TerminationSignals* signals,
                       Reporter& reporter, HistoryRecorder& history, emu::Clock& clock, std::string& outcomes)
    : m_workers(workers),
      m_request(std::move(request)),
      m_signals(signals),
      m_reporter(reporter),
      m_history(history),
      m_clock(clock),
      m_outcomes(outcomes) {}

std::optional<WorkerEnd> WorkerPool::Start(const Programmer& programmer, std::size_t tag) {
    Live live{tag, std::make_unique<WorkerRun>(programmer, m_reporter), m_clock.Now()};
    const std::optional<std::size_t> worker = m_workers.Start(WorkerArguments(programmer, m_request));
    if (!worker) return Ended(live, std::nullopt);
    m_running.emplace(*worker, std::move(live));
    return std::nullopt;
}

std::optional<WorkerEnd> WorkerPool::Wait(std::optional<std::chrono::milliseconds> limit) {
    const std::optional<platform::WorkerEvent> event = limit ? m_workers.NextWithin(*limit) : m_workers.Next();
    // Read before the event is judged: a signal held meanwhile may be what ended this worker (a
    // Ctrl-C on a terminal reaches the workers at the same time as this process).
    Held();
    if (!event) return std::nullopt;
    const auto found = m_running.find(event->worker);
    if (found == m_running.end()) return std::nullopt;
    if (event->line) {
        found->second.run->Line(*event->line);
        return std::nullopt;
    }
    Live live = std::move(found->second);
    m_running.erase(found);
    return Ended(live, event->exitCode);
}

int WorkerPool::Held() {
    if (m_held == 0 && m_signals != nullptr && (m_held = m_signals->HeldSignal()) != 0) m_workers.Signal(m_held);
    return m_held;
}

WorkerEnd WorkerPool::Ended(Live& live, std::optional<int> exitCode) {
    WorkerRun& run = *live.run;
    WorkerEnd end;
    end.tag = live.tag;
    end.code = run.End(exitCode, m_held);
    end.programmer = run.Of();
    end.result = run.Result();
    AddOutcome(m_outcomes, end.programmer, end.result);
    // A worker writes the history line of its own run; one that died wrote none, and its
    // programmer may be half written: the parent writes it, for the audit.
    if (run.Died()) {
        DeviceResult died = end.result;
        died.duration = m_clock.Now() - live.start;
        m_history.Record(end.programmer, died, run.LastPhase());
    }
    return end;
}

}  // namespace zel::cli
