#include "cli/CliApp.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/DeviceRun.h"
#include "cli/ExitCodes.h"
#include "cli/History.h"
#include "cli/ParallelRun.h"
#include "cli/Programmers.h"
#include "cli/StationFile.h"
#include "cli/Watch.h"
#include "platform/SelectedHidDevices.h"

namespace zel::cli {

namespace {

std::string Busy(const Programmer& programmer) {
    return "programmer " + Printable(programmer.id) + " is busy: another zelupdate run is using it";
}

std::string IdList(const std::vector<Programmer>& programmers) {
    std::string ids;
    for (const Programmer& programmer : programmers) ids += (ids.empty() ? "" : ", ") + Printable(programmer.id);
    return ids;
}

struct Targets {
    std::vector<Programmer> programmers;
    ExitCode code = ExitCode::Success;
    std::string error;
};

// The programmers a status or update command runs on.
Targets ChooseTargets(const CliOptions& options, const std::vector<Programmer>& present) {
    if (present.empty()) return {{}, ExitCode::NoProgrammer, "no programmer found"};
    if (options.all) return {present, ExitCode::Success, {}};
    if (options.device) {
        std::vector<Programmer> matches = MatchDevice(present, *options.device);
        if (matches.empty())
            return {{}, ExitCode::NoProgrammer, "programmer " + Printable(*options.device) + " not found"};
        if (matches.size() > 1)
            return {{}, ExitCode::Usage,
                    Printable(*options.device) + " names " + std::to_string(matches.size()) +
                        " programmers; name one by its USB port path or node"};
        if (matches.front().busy) return {{}, ExitCode::Busy, Busy(matches.front())};
        return {std::move(matches), ExitCode::Success, {}};
    }
    if (present.size() > 1)
        return {{}, ExitCode::Usage, "several programmers present (" + IdList(present) + "); choose one with --device, or --all"};
    if (present.front().busy) return {{}, ExitCode::Busy, Busy(present.front())};
    return {present, ExitCode::Success, {}};
}

// The HID interfaces at ports that are no bay's, from the system's listing alone: never opened,
// so not known to be programmers.
std::vector<Programmer> NotAtABay(const std::vector<station::Bay>& bays, platform::HidDevices& devices) {
    std::vector<Programmer> outside;
    for (const platform::HidInterfaceInfo& interface : devices.ListInterfaces())
        if (BayAt(bays, interface) == nullptr) outside.push_back({interface, DeviceIdOf(interface), {}, false, {}});
    return outside;
}

// What the history's lines of this command say of it: the station and the software.
HistoryOrigin OriginOf(const CliOptions& options, const CliEnvironment& environment) {
    return {options.stationName.value_or(environment.machineName), environment.version};
}

// Tells the reporter of a run's start once the run knows the programmer's firmware version
// (the dialog asks for it first), and passes on the rest.
class StartingListener final : public RunListener {
public:
    explicit StartingListener(Reporter& reporter) : m_reporter(reporter) {}

    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        Start(programmer);
        m_reporter.OnProgress(programmer, progress);
    }
    void OnStatus(const Programmer& programmer, const std::string& text) override {
        Start(programmer);
        m_reporter.OnStatus(programmer, text);
    }
    void OnWarning(const Programmer& programmer, const std::string& text) override {
        Start(programmer);
        m_reporter.OnWarning(programmer, text);
    }
    // Once per run: the first event, or the end of a run that showed nothing.
    void Start(const Programmer& programmer) {
        if (m_started) return;
        m_started = true;
        m_reporter.Start(programmer);
    }

private:
    Reporter& m_reporter;
    bool m_started = false;
};

// The station's events as its listeners take them: each with its time on the station's clock and
// on the wall, and a Tick for what is due by time alone.
class StationOutlet {
public:
    StationOutlet(std::vector<std::unique_ptr<station::StationListener>> listeners, emu::Clock& clock,
                  std::function<std::chrono::system_clock::time_point()> wallClock)
        : m_listeners(std::move(listeners)), m_clock(clock), m_wallClock(std::move(wallClock)), m_start(clock.Now()) {}

    bool Empty() const { return m_listeners.empty(); }
    // `line`: the object as its --json line writes it; the listeners get it so (valid UTF-8).
    void Event(const std::string& line) {
        if (m_listeners.empty()) return;
        const station::StationEvent event{station::Json::parse(line), Now()};
        for (const auto& listener : m_listeners) listener->Event(event);
    }
    void Tick() {
        const station::StationTime now = Now();
        for (const auto& listener : m_listeners) listener->Tick(now);
    }

private:
    station::StationTime Now() const {
        return {m_clock.Now() - m_start, m_wallClock ? m_wallClock() : std::chrono::system_clock::now()};
    }

    std::vector<std::unique_ptr<station::StationListener>> m_listeners;
    emu::Clock& m_clock;
    std::function<std::chrono::system_clock::time_point()> m_wallClock;
    emu::TimePoint m_start;
};

// The production-line station.
int RunWatchCommand(const CliOptions& options, CliEnvironment& environment, std::string& outcomes) {
    WatchWords words;
    words.stopWith = environment.usage.stopWith;
    words.bays = options.bays;
    if (environment.signals != nullptr)
        words.signalName = [signals = environment.signals](int signal) { return signals->Name(signal); };
    station::StationSettings settings;
    settings.name = options.stationName.value_or(environment.machineName);
    settings.software = environment.version;
    settings.update = options.update;
    settings.bays = options.bays;
    settings.serve = options.serve;
    settings.metricsFile = options.metricsFile;

    // The events go to the listeners once the station has opened them; with --json they are
    // the lines on stdout too.
    StationOutlet* outlet = nullptr;
    const auto sink = [&](const station::Json& object) {
        const std::string line = JsonLine(object);
        if (options.json) environment.out << line << '\n' << std::flush;
        if (outlet != nullptr) outlet->Event(line);
    };
    std::unique_ptr<WatchReporter> reporter =
        options.json ? MakeWatchEventReporter(sink, &environment.err, words, settings)
                     : MakeWatchTextReporter(environment.out, environment.err, environment.errorIsTerminal, words,
                                             environment.terminalColumns);
    // Asked once, before anything is touched: the station asks nobody later.
    if (options.update && !options.yes) {
        if (!environment.inputIsTerminal) {
            reporter->Summary(ExitCode::NotConfirmed, 0, "not writing without --yes: stdin is not a terminal to ask on");
            return ToInt(ExitCode::NotConfirmed);
        }
        if (!environment.ask("Update every programmer present and every one plugged in from now on, where an update "
                             "is possible?")) {
            reporter->Summary(ExitCode::NotConfirmed, 0, "not writing: the answer was not yes");
            return ToInt(ExitCode::NotConfirmed);
        }
    }
    std::unique_ptr<platform::DeviceArrivals> arrivals =
        environment.watchArrivals && environment.workers != nullptr ? environment.watchArrivals() : nullptr;
    if (!arrivals) {
        reporter->Summary(ExitCode::Unexpected, 0, "watch cannot run here: no way to learn of programmers plugged in");
        return ToInt(ExitCode::Unexpected);
    }
    // The pieces that take the station's events (a page, the metrics...): one that cannot open
    // keeps the station from starting.
    std::vector<std::unique_ptr<station::StationListener>> listeners;
    if (environment.openRooms) {
        try {
            listeners = environment.openRooms(settings);
        } catch (const std::runtime_error& failed) {
            if (options.json) environment.err << "zelupdate-cli: " << failed.what() << '\n' << std::flush;
            reporter->Summary(ExitCode::Unexpected, 0, failed.what());
            return ToInt(ExitCode::Unexpected);
        }
    }
    StationOutlet rooms(std::move(listeners), environment.clock, environment.wallClock);
    outlet = &rooms;
    if (!options.json && !rooms.Empty())
        reporter = MakeWatchTeeReporter(std::move(reporter), MakeWatchEventReporter(sink, nullptr, words, settings));

    WatchRequest request;
    request.update = options.update;
    request.jobs = options.jobs.value_or(0);
    request.ports = options.ports;
    request.serialPrefix = options.serialPrefix;
    request.signals = environment.signals;
    request.bays = options.bays;
    request.stationName = options.stationName;
    request.tick = [&rooms] { rooms.Tick(); };
    // The workers keep the history: each appends the line of its own run; the station writes
    // the line of a worker that died without its own.
    if (options.noHistory) request.history = {"--no-history"};
    if (options.historyFile) request.history = {"--history", *options.historyFile};
    std::unique_ptr<HistoryStore> history;
    if (environment.openHistory && !options.noHistory) history = environment.openHistory(options.historyFile);
    HistoryRecorder recorder(history.get(), environment.wallClock, environment.err, OriginOf(options, environment));
    return ToInt(RunWatch(request, environment.devices, *arrivals, *environment.workers, environment.clock, *reporter,
                          recorder, outcomes));
}

// Runs the command; `outcomes` gathers each programmer's outcome, for the message on a failed
// output.
int RunCommand(std::span<const std::string> arguments, CliEnvironment& environment, std::string& outcomes) {
    std::string error;
    std::optional<CliOptions> options = ParseOptions(arguments, error);
    if (options && !ApplyStationFile(*options, error)) options.reset();
    if (!options) {
        environment.err << "zelupdate-cli: " << error << "\nTry 'zelupdate-cli --help'.\n";
        return ToInt(ExitCode::Usage);
    }
    if (options->command == Command::Help) {
        environment.out << UsageText(environment.usage);
        return ToInt(ExitCode::Success);
    }
    if (options->command == Command::Version) {
        environment.out << "zelupdate-cli " << environment.version << '\n';
        return ToInt(ExitCode::Success);
    }

    if (options->command == Command::Watch) return RunWatchCommand(*options, environment, outcomes);

    // Status and update add to the history; history reads it.
    std::unique_ptr<HistoryStore> history;
    if (environment.openHistory && !options->noHistory && options->command != Command::List)
        history = environment.openHistory(options->historyFile);
    if (options->command == Command::History) {
        if (!history) {
            environment.err << "zelupdate-cli: no history is kept here\n";
            return ToInt(ExitCode::Unexpected);
        }
        std::string error;
        const std::optional<HistoryQuery> query = HistoryQueryOf(*options, error);
        if (!query) {  // checked with the options already
            environment.err << "zelupdate-cli: " << error << '\n';
            return ToInt(ExitCode::Usage);
        }
        return ToInt(ShowHistory(*history, *query, environment.out, environment.err));
    }

    // With bays, each line for people names its bay and programmer, as with several at once.
    const bool bays = !options->bays.empty();
    const std::unique_ptr<Reporter> reporter =
        options->json ? MakeJsonReporter(environment.out, options->workerIdentity.has_value())
        : bays        ? MakeNamedTextReporter(environment.out, environment.err, environment.errorIsTerminal,
                                              environment.terminalColumns)
                      : MakeTextReporter(environment.out, environment.err, environment.errorIsTerminal);

    // Nobody to ask and no --yes: decided before any device is touched.
    const bool update = options->command == Command::Update;
    if (update && !options->yes && !environment.inputIsTerminal) {
        reporter->Summary(ExitCode::NotConfirmed, 0, "not writing without --yes: stdin is not a terminal to ask on");
        return ToInt(ExitCode::NotConfirmed);
    }

    // Only list asks the programmers anything: a command ends whatever a programmer was doing.
    const bool list = options->command == Command::List;
    // A --device that is a node names that interface alone, and discovery touches no other: a
    // worker of --all leaves alone the programmers the other workers are running on. A worker
    // takes only the programmer its parent listed: another one that got its node since (the
    // listed one pulled out, another plugged in) is not found.
    // With bays, an interface at any other port is never opened: not even to learn what it is.
    platform::SelectedHidDevices atBays(environment.devices, [&bays = options->bays](const platform::HidInterfaceInfo& interface) {
        return bays.empty() || BayAt(bays, interface) != nullptr;
    });
    platform::SelectedHidDevices node(
        atBays, [path = options->device.value_or(""),
                              listed = options->workerIdentity](const platform::HidInterfaceInfo& interface) {
            if (!listed) return interface.path == path;
            return interface.path == listed->path && interface.serialNumber == listed->serialNumber &&
                   interface.portPath == listed->portPath;
        });
    const bool byNode = options->workerIdentity || (options->device && !node.ListInterfaces().empty());
    std::vector<Programmer> present = FindProgrammers(byNode ? node : atBays, environment.clock, list);
    for (Programmer& programmer : present)
        if (const station::Bay* bay = BayAt(options->bays, programmer.interface)) programmer.bay = bay->name;
    if (list) {
        reporter->List(present, bays ? NotAtABay(options->bays, environment.devices) : std::vector<Programmer>{});
        return ToInt(present.empty() ? ExitCode::NoProgrammer : ExitCode::Success);
    }

    Targets targets = ChooseTargets(*options, present);
    if (targets.code == ExitCode::NoProgrammer && options->device && bays) {
        // Named, but plugged in where no bay is: still not opened, but the operator learns
        // where it is rather than only that it is not found.
        const std::vector<Programmer> outside = MatchDevice(NotAtABay(options->bays, environment.devices), *options->device);
        if (!outside.empty()) {
            const platform::HidInterfaceInfo& interface = outside.front().interface;
            targets.error = "programmer " + Printable(*options->device) + " not found at a bay: it is plugged in at " +
                            Printable(interface.portPath.empty() ? interface.path : interface.portPath) +
                            ", which is not a bay";
        }
    }
    if (!targets.error.empty()) {
        reporter->Summary(targets.code, 0, targets.error);
        return ToInt(targets.code);
    }

    if (targets.programmers.size() > 1 && environment.workers != nullptr) {
        // One question for all before any of them starts: the workers ask nobody.
        if (update && !options->yes &&
            !environment.ask("Update " + std::to_string(targets.programmers.size()) + " programmers (" +
                             IdList(targets.programmers) + ") where an update is possible?")) {
            reporter->Summary(ExitCode::NotConfirmed, 0, "not writing: the answer was not yes");
            return ToInt(ExitCode::NotConfirmed);
        }
        const std::unique_ptr<Reporter> named =
            options->json ? MakeJsonReporter(environment.out)
                          : MakeNamedTextReporter(environment.out, environment.err, environment.errorIsTerminal,
                                                environment.terminalColumns);
        ParallelRequest request{update, options->jobs.value_or(0), environment.signals, {}, options->bays,
                                options->stationName};
        // The workers keep the history: each appends the line of its own run; this process
        // writes the line of a worker that died without its own.
        if (options->noHistory) request.history = {"--no-history"};
        if (options->historyFile) request.history = {"--history", *options->historyFile};
        HistoryRecorder recorder(history.get(), environment.wallClock, environment.err, OriginOf(*options, environment));
        return ToInt(RunInWorkers(targets.programmers, request, *environment.workers, *named, recorder,
                                  environment.clock, environment.err, outcomes));
    }

    ExitCode worst = ExitCode::Success;
    std::size_t run = 0;
    HistoryRecorder recorder(history.get(), environment.wallClock, environment.err, OriginOf(*options, environment));
    for (const Programmer& programmer : targets.programmers) {
        RunRequest request;
        request.update = update;
        request.confirm = [&](const std::string& status) {
            if (options->yes) return true;
            return environment.ask("Update programmer " + Printable(programmer.id) + " (" + programmer.interface.path +
                                   ", " + status + ")?");
        };
        request.signals = environment.signals;
        request.sessionHold = environment.sessionHold;
        request.onHeld = [&](int signal) {
            const bool barDrawn = environment.errorIsTerminal && !options->json;  // leave its line alone
            environment.err << (barDrawn ? "\n" : "") << "zelupdate-cli: " << environment.signals->Name(signal)
                            << " received while programmer " << Printable(programmer.id)
                            << " is being updated: finishing the update and its verification first, then ending\n"
                            << std::flush;
        };
        StartingListener listener(*reporter);
        const DeviceResult result = RunOnDevice(environment.devices, environment.clock, programmer, request, listener);
        Programmer shown = programmer;
        shown.firmware = result.firmware;
        listener.Start(shown);
        reporter->Result(shown, result);
        ++run;
        recorder.Record(shown, result);
        worst = Worse(worst, result.code);
        AddOutcome(outcomes, programmer, result);
        // A signal held during this update ends the command now: no further programmer starts.
        const int held = environment.signals != nullptr ? environment.signals->HeldSignal() : 0;
        if (held != 0) {
            worst = Worse(worst, static_cast<ExitCode>(kSignalExitBase + held));
            environment.err << "zelupdate-cli: ending on " << environment.signals->Name(held)
                            << ", held until the update of " << Printable(programmer.id) << " had ended (exit code "
                            << ToInt(worst) << ")";
            if (run < targets.programmers.size())
                environment.err << "; " << targets.programmers.size() - run << " programmer(s) not started";
            environment.err << '\n' << std::flush;
            break;
        }
    }
    reporter->Summary(worst, run, {});
    return ToInt(worst);
}

}  // namespace

int RunCli(std::span<const std::string> arguments, CliEnvironment& environment) {
    std::string outcomes;
    int code = RunCommand(arguments, environment, outcomes);
    // A failed write stopped nothing; now it is said, with what became of the programmers.
    const bool outFailed = !environment.out.flush();
    if (outFailed) {
        code = ToInt(Worse(static_cast<ExitCode>(code), ExitCode::OutputFailed));
        environment.err << "zelupdate-cli: stdout could not be written (a closed pipe or a full disk)"
                        << (outcomes.empty() ? "" : "; " + outcomes) << "; exit code " << code << '\n';
    }
    if (!environment.err.flush()) code = ToInt(Worse(static_cast<ExitCode>(code), ExitCode::OutputFailed));
    return code;
}

}  // namespace zel::cli
