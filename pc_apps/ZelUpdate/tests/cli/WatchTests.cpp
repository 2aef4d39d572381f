// zelupdate-cli watch, the production-line station, on virtual time: emulated programmers are
// plugged in and pulled out on the emulated clock (EmulatedArrivals), each worker is RunCli in
// this process (InProcessWorkers), and the station is ended by a signal that arrives when the
// test says so.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "InProcessWorkers.h"
#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "cli/History.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "platform/sim/EmulatedArrivals.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimTerminationSignals.h"
#include "station/StationEvents.h"

namespace zel::cli {
namespace {

using Json = nlohmann::json;
using cli_tests::CarriedImages;
using cli_tests::Holding;
using sim::EmulatedHidDevices;
using DeviceId = EmulatedHidDevices::DeviceId;
using std::chrono::seconds;

constexpr int kSigTerm = 15;

// A piece that takes the station's events: it keeps what it was told.
struct Recording final : station::StationListener {
    Recording(std::vector<station::StationEvent>& events, std::vector<station::StationTime>& ticks)
        : events(events), ticks(ticks) {}
    void Event(const station::StationEvent& event) override { events.push_back(event); }
    void Tick(const station::StationTime& time) override { ticks.push_back(time); }
    std::vector<station::StationEvent>& events;
    std::vector<station::StationTime>& ticks;
};

// A station's system: the programmers of one test and what the station was told and said.
struct Line {
    Line() = default;
    ~Line() {
        ResetProgrammerLink();
        ResetContentBuffers();
    }

    DeviceId Add(const emu::ProgrammerSetup& setup, const std::string& serial) {
        return devices.AddProgrammer(setup, {}, {serial, "usb-" + serial});
    }
    // A programmer that is plugged in at `when` (not there when the station starts).
    DeviceId AddLater(const emu::ProgrammerSetup& setup, const std::string& serial, emu::TimePoint when) {
        const DeviceId id = Add(setup, serial);
        devices.Unplug(id);
        plan.push_back({when, id, true});
        return id;
    }
    void PullAt(emu::TimePoint when, DeviceId id) { plan.push_back({when, id, false}); }

    // Runs the station until SIGTERM arrives at `stopAt` on the clock.
    int Run(std::vector<std::string> arguments, emu::TimePoint stopAt) {
        out.str({});
        err.str({});
        auto arrivals = std::make_shared<sim::EmulatedArrivals>(devices, clock);
        for (const Step& step : plan) {
            if (step.plug)
                arrivals->PlugAt(step.when, step.id);
            else
                arrivals->PullAt(step.when, step.id);
        }
        workers.afterWait = [this, stopAt] {
            if (afterWait) afterWait();
            if (clock.Now() >= stopAt) signals.Arrive(kSigTerm);
        };
        CliEnvironment environment{devices, clock, out, err, terminal, errorIsTerminal,
                                   [this](const std::string& question) {
                                       questions.push_back(question);
                                       return true;
                                   },
                                   "1.0.0.1", &signals, &workers};
        environment.usage = usage;
        environment.openHistory = [this](const std::optional<std::string>& file) {
            return std::make_unique<cli_tests::HistoryLines>(histories[file.value_or("")]);
        };
        environment.watchArrivals = [this, arrivals]() -> std::unique_ptr<platform::DeviceArrivals> {
            return std::make_unique<Forward>(*arrivals, pollInterval);
        };
        environment.machineName = "bench-7";
        environment.wallClock = [this] {
            return kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.Now());
        };
        if (listening)
            environment.openRooms = [this](const station::StationSettings& settings) {
                told = settings;
                if (!roomsFail.empty()) throw std::runtime_error(roomsFail);
                std::vector<std::unique_ptr<station::StationListener>> rooms;
                rooms.push_back(std::make_unique<Recording>(heard, ticks));
                return rooms;
            };
        return RunCli(arguments, environment);
    }

    std::vector<Json> Lines() const { return cli_tests::JsonLinesOf(out.str()); }
    std::vector<Json> Events(const std::string& kind) const {
        std::vector<Json> found;
        for (const Json& line : Lines())
            if (line.value("event", "") == kind) found.push_back(line);
        return found;
    }
    // The --worker-identity the station gives the worker of the programmer `id`.
    std::string Identity(DeviceId id) {
        for (const platform::HidInterfaceInfo& interface : devices.ListInterfaces())
            if (interface.path == EmulatedHidDevices::PathOf(id)) return WorkerIdentityText(interface);
        return {};
    }
    // The nodes the workers were started on, in order.
    std::vector<std::string> Started() const {
        std::vector<std::string> nodes;
        for (const std::vector<std::string>& arguments : workers.started) nodes.push_back(arguments.at(2));
        return nodes;
    }

    // The arrivals the station owns, over the test's own (which keeps the plan).
    class Forward final : public platform::DeviceArrivals {
    public:
        Forward(sim::EmulatedArrivals& to, std::optional<std::chrono::milliseconds> interval)
            : m_to(to), m_interval(interval) {}
        bool Watching() const override { return true; }
        std::vector<platform::HidInterfaceChange> Take() override { return m_to.Take(); }
        std::chrono::milliseconds PollInterval() const override { return m_interval.value_or(m_to.PollInterval()); }

    private:
        sim::EmulatedArrivals& m_to;
        std::optional<std::chrono::milliseconds> m_interval;
    };
    struct Step {
        emu::TimePoint when;
        DeviceId id;
        bool plug;
    };

    sim::SimClock clock;
    EmulatedHidDevices devices{clock, sim::ReadQueueModel::Drained()};
    cli_tests::InProcessWorkers workers{devices, clock};
    sim::SimTerminationSignals signals;
    std::vector<Step> plan;
    std::function<void()> afterWait;
    std::ostringstream out;
    std::ostringstream err;
    bool terminal = false;
    bool errorIsTerminal = false;
    std::vector<std::string> questions;
    SystemUsage usage;
    // What the station appended to each history file ("" the default place); its workers, RunCli
    // in this process too, keep none here.
    std::map<std::string, std::vector<std::string>> histories;
    // The arrivals' own interval, unless this one is given.
    std::optional<std::chrono::milliseconds> pollInterval;
    // With `listening`, the station's pieces are one Recording; `roomsFail`: they cannot open.
    bool listening = false;
    std::string roomsFail;
    std::optional<station::StationSettings> told;  // what the station told its pieces
    std::vector<station::StationEvent> heard;
    std::vector<station::StationTime> ticks;
    std::vector<emu::TimePoint> workerStarts;
    static inline const std::chrono::system_clock::time_point kWallStart =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
};

std::string Node(DeviceId id) { return EmulatedHidDevices::PathOf(id); }

// Present at the start and plugged in later are both taken, each once per plugging in: a
// finished programmer left in the hub is not done again however long the station runs, one
// pulled out and plugged in again is; a HID device that is not a programmer is left alone.
TEST(Watch, TakesEachProgrammerOncePerPluggingIn) {
    Line line;
    const DeviceId a = line.Add(Holding(emu::StartState::Older), "SN-A");
    line.devices.AddOtherDevice();
    const DeviceId b = line.AddLater(Holding(emu::StartState::Blank), "SN-B", seconds(30));
    line.PullAt(seconds(90), a);
    const emu::TimePoint replugA = seconds(100);
    line.plan.push_back({replugA, a, true});

    EXPECT_EQ(line.Run({"watch", "--update", "--yes", "--json"}, seconds(300)), 128 + kSigTerm);
    EXPECT_EQ(line.Started(), (std::vector<std::string>{Node(a), Node(b), Node(a)}));
    EXPECT_EQ(line.workers.started.at(0),
              (std::vector<std::string>{"update", "--device", Node(a), "--worker-identity", line.Identity(a), "--json",
                                        "--yes"}));
    EXPECT_GT(line.workers.waits, 300u);  // it kept watching: many turns, no more runs

    std::vector<std::string> outcomes;
    for (const Json& result : line.Events("result"))
        outcomes.push_back(result["id"].get<std::string>() + " " + result["outcome"].get<std::string>());
    // A's second connection finds it as the first left it.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"SN-A updated", "SN-B updated", "SN-A up-to-date"}));
    EXPECT_EQ(line.Events("left").size(), 1u);
    EXPECT_EQ(line.Events("left").at(0)["id"], "SN-A");
    EXPECT_EQ(line.Lines().back(), Json::parse(R"({"event":"summary","exitCode":143,"devices":3,"error":null,
                                                   "updated":2,"upToDate":1,"needsUpdate":0,"failed":0,"stopped":0})"));
    // Every line but the station's own names its programmer.
    EXPECT_EQ(line.Lines().front()["event"], "watching");
    for (const Json& event : line.Lines()) {
        if (event["event"] == "summary" || event["event"] == "watching" || event["event"] == "stopping") continue;
        EXPECT_TRUE(event.contains("id")) << event.dump();
        EXPECT_EQ(event["bay"], nullptr) << event.dump();
    }
    EXPECT_EQ(line.devices.Programmer(b).Contents(), CarriedImages());
}

// --port and --serial-prefix: a programmer outside them is never opened. Each one here is held
// by another process, so a station that looked at it would report it busy.
TEST(Watch, PortAndSerialPrefixLeaveTheOthersUntouched) {
    struct FilterCase {
        std::vector<std::string> options;
        std::vector<std::string> taken;  // serial numbers
    };
    const std::vector<FilterCase> cases = {
        {{"--port", "usb-SN-A1"}, {"SN-A1"}},
        {{"--port", "usb-SN-A1", "--port=usb-SN-B1"}, {"SN-A1", "SN-B1"}},
        {{"--serial-prefix", "SN-A"}, {"SN-A1", "SN-A2"}},
        {{"--serial-prefix", "SN-A", "--port", "usb-SN-B1"}, {}},
        {{}, {"SN-A1", "SN-A2", "SN-B1"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        Line line;
        std::map<std::string, DeviceId> ids;
        for (const char* serial : {"SN-A1", "SN-A2", "SN-B1"})
            ids[serial] = line.Add(Holding(emu::StartState::Same), serial);
        std::unique_ptr<EmulatedHidDevices> other = line.devices.AnotherProcess();
        std::vector<std::unique_ptr<platform::HidDeviceLock>> held;
        for (const auto& [serial, id] : ids)
            if (std::find(c.taken.begin(), c.taken.end(), serial) == c.taken.end())
                held.push_back(other->TryLockDevice({Node(id)}));

        std::vector<std::string> arguments{"watch", "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(line.Run(arguments, seconds(10)), 128 + kSigTerm);
        std::vector<std::string> taken;
        for (const Json& result : line.Events("result")) {
            taken.push_back(result["id"]);
            EXPECT_EQ(result["outcome"], "read");
        }
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, c.taken);
        EXPECT_TRUE(line.Events("busy").empty());
    }
}

// A programmer another process is using is said to be busy once, and taken once it is free.
TEST(Watch, ABusyProgrammerIsTakenOnceItIsFree) {
    Line line;
    const DeviceId a = line.Add(Holding(emu::StartState::Same), "SN-A");
    std::unique_ptr<EmulatedHidDevices> other = line.devices.AnotherProcess();
    std::unique_ptr<platform::HidDeviceLock> lock = other->TryLockDevice({Node(a)});
    ASSERT_TRUE(lock);
    line.afterWait = [&] {
        if (line.clock.Now() >= seconds(20)) lock.reset();
    };
    EXPECT_EQ(line.Run({"watch", "--json"}, seconds(40)), 128 + kSigTerm);
    ASSERT_EQ(line.Events("busy").size(), 1u);
    EXPECT_EQ(line.Events("busy")[0]["node"], Node(a));
    EXPECT_EQ(line.Started(), std::vector<std::string>{Node(a)});
    ASSERT_EQ(line.Events("result").size(), 1u);
    EXPECT_EQ(line.Events("result")[0]["outcome"], "read");
    // In words: the notice says what happens next.
    Line words;
    const DeviceId b = words.Add(Holding(emu::StartState::Same), "SN-B");
    std::unique_ptr<platform::HidDeviceLock> held = words.devices.AnotherProcess()->TryLockDevice({Node(b)});
    EXPECT_EQ(words.Run({"watch"}, seconds(5)), 128 + kSigTerm);
    EXPECT_NE(words.err.str().find("SN-B (usb-SN-B): busy: another zelupdate run is using it; taken once it is free\n"),
              std::string::npos)
        << words.err.str();
    EXPECT_TRUE(words.workers.started.empty());
}

// The station's look found it free, but another of our processes took it before its worker
// did: the worker ends busy, and the station looks at it again every busyRetry, as at any busy
// programmer, rather than marking it done; once free it is taken. The busy end is no run: not
// counted, neither done nor failed.
TEST(Watch, AProgrammerItsWorkerFindsBusyIsLookedAtAgainNotDone) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json);
        Line line;
        const DeviceId a = line.Add(Holding(emu::StartState::Same), "SN-A");
        std::unique_ptr<EmulatedHidDevices> other = line.devices.AnotherProcess();
        std::unique_ptr<platform::HidDeviceLock> lock;
        std::vector<emu::TimePoint> starts;
        line.workers.onStart = [&](std::size_t worker) {
            starts.push_back(line.clock.Now());
            if (worker == 0) lock = other->TryLockDevice({Node(a)});
        };
        emu::TimePoint freed{0};
        line.afterWait = [&] {
            if (lock && line.clock.Now() >= seconds(20)) {
                lock.reset();
                freed = line.clock.Now();
            }
        };
        std::vector<std::string> arguments{"watch"};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(line.Run(arguments, seconds(40)), 128 + kSigTerm);
        EXPECT_EQ(line.Started(), (std::vector<std::string>{Node(a), Node(a)}));
        if (!json) {
            EXPECT_EQ(line.out.str(), "SN-A (usb-SN-A): up to date (exit code 0); 1 up to date, 0 need an update, 0 failed\n"
                                      "1 programmer run(s): 1 up to date, 0 need an update, 0 failed; exit code 143\n");
            EXPECT_NE(line.err.str().find("SN-A (usb-SN-A): busy: another zelupdate run is using it; taken once it is free\n"),
                      std::string::npos)
                << line.err.str();
            continue;
        }
        std::vector<std::string> outcomes;
        for (const Json& result : line.Events("result")) outcomes.push_back(result["outcome"]);
        EXPECT_EQ(outcomes, (std::vector<std::string>{"busy", "read"}));
        EXPECT_EQ(line.Events("result").at(0)["exitCode"], 10);
        EXPECT_EQ(line.Events("busy").size(), 1u);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_GE(starts[1], freed);  // looked at again until free, then taken at once
        EXPECT_LE(starts[1], freed + seconds(2));
        const Json summary = line.Lines().back();
        EXPECT_EQ(summary["devices"], 1);
        EXPECT_EQ(summary["failed"], 0);
        EXPECT_EQ(summary["upToDate"], 1);
        EXPECT_EQ(summary["exitCode"], 143);
    }
}

// B waits for a worker (--jobs 1); before its worker starts, B is pulled out and C plugged in,
// at B's node. B's worker does not find B and touches C not at all: B is not found. C is a new
// connection of its own, taken and run by a worker of its own.
TEST(Watch, AProgrammerThatTookTheNodeOfAQueuedOneIsNotRunAsIt) {
    Line line;
    const DeviceId a = line.Add(Holding(emu::StartState::Older), "SN-A");
    const DeviceId b = line.Add(Holding(emu::StartState::Older), "SN-B");
    std::size_t trafficOfC = 0;
    line.workers.onStart = [&](std::size_t worker) {
        if (worker == 1) {
            line.devices.Unplug(b);
            line.devices.SetPlacement(b, {"SN-C", "usb-SN-C"});
            line.devices.Replug(b);
        }
        if (worker == 2) trafficOfC = line.devices.Programmer(b).Traffic().size();
    };
    EXPECT_EQ(line.Run({"watch", "--update", "--yes", "--json", "--jobs", "1"}, seconds(100)), 128 + kSigTerm);
    EXPECT_EQ(line.Started(), (std::vector<std::string>{Node(a), Node(b), Node(b)}));
    EXPECT_EQ(line.workers.started.at(2).at(4), line.Identity(b));  // C's own
    EXPECT_EQ(trafficOfC, 0u);  // until its own worker, C was sent nothing
    std::vector<std::string> outcomes;
    for (const Json& result : line.Events("result"))
        outcomes.push_back(result["id"].get<std::string>() + " " + result["outcome"].get<std::string>());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"SN-A updated", "SN-B no-programmer", "SN-C updated"}));
    EXPECT_EQ(line.Lines().back()["failed"], 1);
}

// Two programmers connected with the same serial number are told apart by their ports only:
// the station says so when it takes the second one, in words and in JSON.
TEST(Watch, ItTellsWhenAProgrammerSharesItsSerialNumberWithAnotherConnected) {
    Line line;
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-A", "usb-1"});
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-B", "usb-2"});
    const DeviceId twin = line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-A", "usb-3"});
    line.devices.Unplug(twin);
    line.plan.push_back({seconds(30), twin, true});
    EXPECT_EQ(line.Run({"watch", "--json"}, seconds(60)), 128 + kSigTerm);
    std::vector<std::string> queued;
    for (const Json& event : line.Events("queued"))
        queued.push_back(event["portPath"].get<std::string>() + (event["sharedSerial"] == true ? " shared" : ""));
    EXPECT_EQ(queued, (std::vector<std::string>{"usb-1", "usb-2", "usb-3 shared"}));
    EXPECT_EQ(line.Events("result").size(), 3u);

    line.errorIsTerminal = true;  // said on a terminal too, above the table
    EXPECT_EQ(line.Run({"watch"}, seconds(200)), 128 + kSigTerm);
    EXPECT_NE(line.err.str().find("SN-A (usb-3): shares its serial number with SN-A (usb-1), connected too; the two are "
                                  "told apart by their ports\n"),
              std::string::npos)
        << line.err.str();
}

// A worker that dies before its result wrote no history line: the station writes one for it
// ("unexpected", the identity it took, the last phase the worker told); none for the others,
// whose workers wrote their own.
TEST(Watch, TheStationWritesTheHistoryLineOfAWorkerThatDied) {
    Line line;
    line.Add(Holding(emu::StartState::Older), "SN-A");
    const DeviceId b = line.Add(Holding(emu::StartState::Older), "SN-B");
    line.workers.dieAt = [](std::size_t worker, const std::string& line) {
        return worker == 1 && line.find(R"("phase":"reading","percent":50)") != std::string::npos;
    };
    EXPECT_EQ(line.Run({"watch", "--update", "--yes", "--json"}, seconds(100)), 128 + kSigTerm);
    const std::vector<std::string>& lines = line.histories[""];
    ASSERT_EQ(lines.size(), 1u);
    const std::optional<HistoryEntry> entry = ParseHistoryLine(lines[0]);
    ASSERT_TRUE(entry) << lines[0];
    EXPECT_EQ(entry->id, "SN-B");
    EXPECT_EQ(entry->portPath, "usb-SN-B");
    EXPECT_EQ(entry->node, Node(b));
    EXPECT_EQ(entry->outcome, "unexpected");
    EXPECT_EQ(entry->exitCode, 8);
    EXPECT_EQ(entry->lastPhase, "reading");
    EXPECT_EQ(line.Lines().back()["failed"], 1);
}

// A signal in the middle of an update: the station takes nothing more (a programmer plugged in
// later, one still waiting for a worker), passes the signal on to the running worker, which
// finishes its update and verification, and ends with the summary and 128 + the signal.
TEST(Watch, ASignalDuringAnUpdateLetsItFinishThenSummarises) {
    Line line;
    const DeviceId a = line.Add(Holding(emu::StartState::Older), "SN-A");
    line.Add(Holding(emu::StartState::Older), "SN-B");  // waits: --jobs 1
    line.AddLater(Holding(emu::StartState::Older), "SN-C", seconds(200));
    line.workers.onStart = [&](std::size_t worker) {
        if (worker == 0) line.signals.Arrive(kSigTerm);
    };
    EXPECT_EQ(line.Run({"watch", "--update", "--yes", "--json", "--jobs", "1"}, seconds(1000)), 128 + kSigTerm);
    EXPECT_EQ(line.signals.EndedBy(), 0);  // held from the start: never ended before its summary
    EXPECT_EQ(line.Started(), std::vector<std::string>{Node(a)});
    EXPECT_EQ(line.workers.signalled, std::vector<int>{kSigTerm});
    ASSERT_EQ(line.Events("result").size(), 1u);
    EXPECT_EQ(line.Events("result")[0]["outcome"], "updated");
    EXPECT_EQ(line.devices.Programmer(a).Contents(), CarriedImages());
    const Json summary = line.Lines().back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["exitCode"], 143);
    EXPECT_EQ(summary["devices"], 1);
    EXPECT_EQ(summary["updated"], 1);
    EXPECT_LT(line.clock.Now(), seconds(200));  // it ended when the update had, not later
    EXPECT_NE(line.err.str().find("SIGTERM received: taking no further programmer; waiting for the 1 running to end"),
              std::string::npos)
        << line.err.str();
    EXPECT_NE(line.err.str().find("1 programmer(s) taken but not started"), std::string::npos);

    // Idle: it ends at once.
    Line idle;
    EXPECT_EQ(idle.Run({"watch", "--json"}, seconds(3)), 128 + kSigTerm);
    EXPECT_EQ(idle.Lines().back()["devices"], 0);
    EXPECT_LT(idle.clock.Now(), seconds(4));
}

// The signal passed on ends a worker in a read-back at once (SN-B's here): its programmer was
// not done and nothing was written, so it is "stopped", with 128 + the signal, and counted
// apart from the failed ones; the counts still add up to the runs. One that dies some other way
// meanwhile stays failed (unexpected).
TEST(Watch, AWorkerTheSignalEndsInItsReadBackIsStoppedNotFailed) {
    struct Case {
        std::vector<std::string> arguments;
        int signal;
        bool killed;          // SN-B's worker dies by SIGKILL rather than by the signal
        std::string outcome;  // SN-B's, with its exit code
        int code;
        const char* counts;  // the summary's counts
    };
    const Case cases[] = {
        {{"watch", "--json"}, 2, false, "stopped", 130,
         R"({"updated":0,"upToDate":1,"needsUpdate":1,"failed":0,"stopped":1})"},
        {{"watch", "--update", "--yes", "--json"}, 15, false, "stopped", 143,
         R"({"updated":1,"upToDate":1,"needsUpdate":0,"failed":0,"stopped":1})"},
        {{"watch", "--update", "--yes", "--json"}, 1, true, "unexpected", 8,
         R"({"updated":1,"upToDate":1,"needsUpdate":0,"failed":1,"stopped":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " signal " + std::to_string(c.signal));
        Line line;
        line.Add(Holding(emu::StartState::Older), "SN-A");
        const DeviceId b = line.Add(Holding(emu::StartState::Same), "SN-B");
        line.Add(Holding(emu::StartState::Same), "SN-C");
        line.workers.onStart = [&](std::size_t worker) {
            if (worker == 2) line.signals.Arrive(c.signal);  // all three are running
        };
        (c.killed ? line.workers.cut : line.workers.endsOnSignal) = [](std::size_t worker) { return worker == 1; };
        EXPECT_EQ(line.Run(c.arguments, seconds(1000)), 128 + c.signal);
        ASSERT_EQ(line.Started().size(), 3u);
        EXPECT_EQ(line.Started()[1], Node(b));
        EXPECT_EQ(line.workers.signalled, std::vector<int>{c.signal});
        const std::vector<Json> results = line.Events("result");
        const auto ofB = std::find_if(results.begin(), results.end(), [](const Json& r) { return r["id"] == "SN-B"; });
        ASSERT_NE(ofB, results.end());
        EXPECT_EQ((*ofB)["outcome"], c.outcome);
        EXPECT_EQ((*ofB)["exitCode"], c.code);
        const Json summary = line.Lines().back();
        EXPECT_EQ(summary["exitCode"], 128 + c.signal);
        EXPECT_EQ(summary["devices"], 3);
        const Json counts = Json::parse(c.counts);
        int total = 0;
        for (const auto& [name, count] : counts.items()) {
            EXPECT_EQ(summary[name], count) << name;
            total += count.get<int>();
        }
        EXPECT_EQ(total, 3);
    }

    // In words: the line says what became of it, the counts show the stopped ones apart.
    Line words;
    words.Add(Holding(emu::StartState::Older), "SN-A");
    words.Add(Holding(emu::StartState::Same), "SN-B");
    words.Add(Holding(emu::StartState::Same), "SN-C");
    words.workers.onStart = [&](std::size_t worker) {
        if (worker == 2) words.signals.Arrive(2);
    };
    words.workers.endsOnSignal = [](std::size_t worker) { return worker == 1; };
    EXPECT_EQ(words.Run({"watch", "--update", "--yes"}, seconds(1000)), 130);
    const std::string text = words.out.str();
    EXPECT_NE(text.find("SN-B (usb-SN-B): stopped by SIGINT before its run ended, nothing written (exit code 130); "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("failed, 0 stopped"), std::string::npos) << text;  // only once there is one
    EXPECT_TRUE(text.ends_with("\n3 programmer run(s): 1 updated, 1 up to date, 0 failed, 1 stopped; exit code 130\n"))
        << text;
}

// A system whose signals are other events (Windows' console) names them its own way in the
// station's words: what stops it, the signal that came, the run it stopped.
TEST(Watch, TheStationNamesTheSignalsAsTheSystemDoes) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        Line line;
        line.signals.names = [](int signal) { return signal == 2 ? std::string("Ctrl-C") : "event " + std::to_string(signal); };
        line.usage.stopWith = "Ctrl-C or Ctrl-Break";
        line.Add(Holding(emu::StartState::Same), "SN-A");
        line.Add(Holding(emu::StartState::Same), "SN-B");
        line.workers.onStart = [&](std::size_t worker) {
            if (worker == 1) line.signals.Arrive(2);
        };
        line.workers.endsOnSignal = [](std::size_t worker) { return worker == 1; };
        std::vector<std::string> arguments{"watch", "--update", "--yes"};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(line.Run(arguments, seconds(1000)), 130);
        const std::string said = line.out.str() + line.err.str();
        EXPECT_NE(said.find("zelupdate-cli: Ctrl-C received: taking no further programmer"), std::string::npos) << said;
        if (!json) {
            EXPECT_NE(said.find("Ctrl-C or Ctrl-Break: stop after the running ones"), std::string::npos) << said;
            EXPECT_NE(said.find("SN-B (usb-SN-B): stopped by Ctrl-C before its run ended"), std::string::npos) << said;
        }
        for (const char* linux : {"SIGINT", "SIGTERM"}) EXPECT_EQ(said.find(linux), std::string::npos) << linux << said;
    }
}

// A programmer pulled out in the middle of its update fails alone; plugged in again it is a
// new connection, taken again (and updated this time): after its failed run has been told
// when it comes back while that run's worker is still going.
TEST(Watch, AProgrammerPulledOutDuringItsUpdateFailsAloneAndIsTakenAgainWhenPluggedIn) {
    for (const emu::TimePoint replug : {emu::TimePoint(seconds(1)), emu::TimePoint(seconds(120))}) {
        SCOPED_TRACE(replug.count());
        Line line;
        emu::ProgrammerFaults unplug;
        unplug.unplugAtOutputReport = 500;  // while the blocks are being sent
        const DeviceId a = line.Add(Holding(emu::StartState::Older), "SN-A");
        const DeviceId b = line.Add(Holding(emu::StartState::Older, unplug), "SN-B");
        line.plan.push_back({replug, b, true});
        EXPECT_EQ(line.Run({"watch", "--update", "--yes", "--json"}, seconds(300)), 128 + kSigTerm);
        EXPECT_EQ(line.Started(), (std::vector<std::string>{Node(a), Node(b), Node(b)}));
        std::vector<std::string> outcomes;
        for (const Json& result : line.Events("result"))
            outcomes.push_back(result["id"].get<std::string>() + " " + result["outcome"].get<std::string>());
        std::sort(outcomes.begin(), outcomes.end() - 1);  // the first two ran side by side
        EXPECT_EQ(outcomes, (std::vector<std::string>{"SN-A updated", "SN-B update-error", "SN-B updated"}));
        EXPECT_EQ(line.Events("left").size(), 1u);
        const Json summary = line.Lines().back();
        EXPECT_EQ(summary["updated"], 2);
        EXPECT_EQ(summary["failed"], 1);
        EXPECT_EQ(summary["exitCode"], 143);  // the signal's code is above the failed update's 6
        EXPECT_EQ(line.devices.Programmer(a).Contents(), CarriedImages());
        EXPECT_EQ(line.devices.Programmer(b).Contents(), CarriedImages());
    }
}

// In a pipe: a line per result with the counts so far, and the counts at the end. On a
// terminal: the table, redrawn in place under the result lines.
TEST(Watch, InWordsEachResultCarriesTheRunningCount) {
    Line line;
    line.Add(Holding(emu::StartState::Older), "SN-A");
    // One after the other: the order of the lines, and so the counts in each, are known.
    line.AddLater(Holding(emu::StartState::Same), "SN-B", seconds(200));
    emu::ProgrammerFaults corrupt;
    corrupt.corruptStoredBlock = 3;
    line.AddLater(Holding(emu::StartState::Older, corrupt), "SN-C", seconds(400));
    EXPECT_EQ(line.Run({"watch", "--update", "--yes"}, seconds(600)), 128 + kSigTerm);
    EXPECT_EQ(line.out.str(),
              "SN-A (usb-SN-A): updated (exit code 0); 1 updated, 0 up to date, 0 failed\n"
              "SN-B (usb-SN-B): up to date (exit code 0); 1 updated, 1 up to date, 0 failed\n"
              "SN-C (usb-SN-C): verification-failed (exit code 7); 1 updated, 1 up to date, 1 failed\n"
              "3 programmer run(s): 1 updated, 1 up to date, 1 failed; exit code 143\n");
    EXPECT_NE(line.err.str().find("SN-C (usb-SN-C): taken\n"), std::string::npos) << line.err.str();
    EXPECT_EQ(line.err.str().find('\x1b'), std::string::npos);

    // Status: what needs an update is counted as such.
    Line status;
    status.Add(Holding(emu::StartState::Older), "SN-A");
    status.errorIsTerminal = true;
    EXPECT_EQ(status.Run({"watch"}, seconds(60)), 128 + kSigTerm);
    EXPECT_NE(status.out.str().find("SN-A (usb-SN-A): needs an update (exit code 0); 0 up to date, 1 need an update, 0 failed\n"),
              std::string::npos)
        << status.out.str();
    const std::string screen = status.err.str();
    // The table: a header, a row per programmer, the counts; each redraw goes up over the last.
    EXPECT_NE(screen.find("ID              PORT                   PHASE     %    LEFT  RESULT\n"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\x1b[3A\r\x1b[JID "), std::string::npos);
    EXPECT_NE(screen.find("\nSN-A            usb-SN-A               reading   50%"), std::string::npos);
    EXPECT_NE(screen.find("\nSN-A            usb-SN-A               done      100%       needs an update\n"
                          "0 up to date, 1 need an update, 0 failed\n"),
              std::string::npos);
    // At the signal the table goes, for good: the workers may write on stderr now.
    EXPECT_TRUE(screen.ends_with("\x1b[3A\r\x1b[Jzelupdate-cli: SIGTERM received: taking no further programmer\n"))
        << screen.substr(screen.size() - 80);
}

// Without --yes the station asks once, at the start, on a terminal, and refuses without one;
// its options belong to it alone.
TEST(Watch, UpdateWithoutYesAsksOnceAndTheOptionsBelongToWatch) {
    Line line;
    line.Add(Holding(emu::StartState::Older), "SN-A");
    EXPECT_EQ(line.Run({"watch", "--update", "--json"}, seconds(10)), 3);
    EXPECT_TRUE(line.workers.started.empty());
    EXPECT_EQ(line.Lines().back()["error"], "not writing without --yes: stdin is not a terminal to ask on");

    line.terminal = true;
    EXPECT_EQ(line.Run({"watch", "--update", "--json"}, seconds(100)), 128 + kSigTerm);
    EXPECT_EQ(line.questions.size(), 1u);
    EXPECT_EQ(line.Events("result").at(0)["outcome"], "updated");

    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"watch", "--device", "SN-A"}, {"watch", "--all"}, {"status", "--port", "usb-1"},
             {"update", "--serial-prefix", "SN"}, {"status", "--update"}, {"watch", "--yes"},
             {"watch", "--port"}, {"watch", "--serial-prefix="}}) {
        Line other;
        EXPECT_EQ(other.Run(wrong, seconds(1)), 2) << ::testing::PrintToString(wrong);
        EXPECT_TRUE(other.workers.started.empty());
    }
}

// --jobs bounds the workers at once; the others wait, in the order they came.
TEST(Watch, JobsBoundsTheWorkersAndTheOthersWaitTheirTurn) {
    Line line;
    std::vector<std::string> nodes;
    for (const char* serial : {"SN-A", "SN-B", "SN-C"}) nodes.push_back(Node(line.Add(Holding(emu::StartState::Same), serial)));
    EXPECT_EQ(line.Run({"watch", "--json", "--jobs", "1"}, seconds(60)), 128 + kSigTerm);
    EXPECT_EQ(line.Started(), nodes);
    EXPECT_EQ(line.workers.mostAtOnce, 1u);
    EXPECT_EQ(line.Events("queued").size(), 3u);
    EXPECT_EQ(line.Events("result").size(), 3u);
}

// Without a way to learn of arrivals the station does not start.
TEST(Watch, WithoutArrivalsItEndsAtOnce) {
    struct Deaf final : platform::DeviceArrivals {
        bool Watching() const override { return false; }
        std::vector<platform::HidInterfaceChange> Take() override { return {}; }
        std::chrono::milliseconds PollInterval() const override { return std::chrono::milliseconds(250); }
    };
    sim::SimClock clock;
    EmulatedHidDevices devices{clock};
    cli_tests::InProcessWorkers workers{devices, clock};
    devices.AddProgrammer();
    for (const bool deaf : {true, false}) {
        std::ostringstream out, err;
        CliEnvironment environment{devices, clock, out, err, false, false, {}, "1.0.0.1", nullptr, &workers};
        if (deaf) environment.watchArrivals = [] { return std::make_unique<Deaf>(); };
        EXPECT_EQ(RunCli(std::vector<std::string>{"watch", "--json"}, environment), 8);
        EXPECT_TRUE(workers.started.empty());
        EXPECT_NE(out.str().find(R"("event":"summary","exitCode":8,"devices":0,"error":")"), std::string::npos)
            << out.str();
    }
}

// The history options go to every worker as they were given.
TEST(Watch, WorkersAreGivenTheHistoryOptions) {
    for (const auto& [options, passed] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{}, {}}, {{"--history", "runs.jsonl"}, {"--history", "runs.jsonl"}}, {{"--no-history"}, {"--no-history"}}}) {
        Line line;
        const DeviceId a = line.Add(Holding(emu::StartState::Same), "SN-A");
        std::vector<std::string> arguments{"watch", "--json"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(line.Run(arguments, seconds(10)), 128 + kSigTerm);
        std::vector<std::string> expected{"status", "--device", Node(a), "--worker-identity", line.Identity(a), "--json"};
        expected.insert(expected.end(), passed.begin(), passed.end());
        EXPECT_EQ(line.workers.started, std::vector<std::vector<std::string>>{expected});
    }
}

// With bays, only the programmers at a bay's port are taken. One at any other port is never
// opened (its lock is held here by another process: a station that looked would call it busy),
// is told as not a bay once per connection, and its going is told. The bay is in every line of
// a run at a bay, and each worker is given its own bay and the station's name.
TEST(Watch, AtBaysOnlyTheBaysProgrammersAreTakenAndAnyOtherIsNotABay) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json);
        Line line;
        const DeviceId a = line.devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-A", "usb-1.1"});
        const DeviceId x = line.devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-X", "usb-1.3"});
        const DeviceId b = line.devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-B", "usb-1.2"});
        line.devices.Unplug(b);
        line.plan.push_back({seconds(30), b, true});
        line.PullAt(seconds(60), x);
        line.plan.push_back({seconds(70), x, true});
        std::unique_ptr<platform::HidDeviceLock> held = line.devices.AnotherProcess()->TryLockDevice({Node(x)});
        ASSERT_TRUE(held);
        std::vector<std::string> arguments{"watch",          "--update", "--yes", "--bay", "A1=usb-1.1", "--bay=A2=usb-1.2",
                                           "--station-name", "line-2"};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(line.Run(arguments, seconds(200)), 128 + kSigTerm);
        EXPECT_EQ(line.Started(), (std::vector<std::string>{Node(a), Node(b)}));
        EXPECT_TRUE(line.devices.Programmer(x).Traffic().empty());
        const std::vector<std::string>& first = line.workers.started.at(0);
        EXPECT_EQ(std::vector<std::string>(first.end() - 4, first.end()),
                  (std::vector<std::string>{"--bay", "A1=usb-1.1", "--station-name", "line-2"}));
        EXPECT_EQ(line.workers.started.at(1).at(line.workers.started.at(1).size() - 3), "A2=usb-1.2");
        if (!json) {
            EXPECT_EQ(line.out.str(),
                      "[A1] SN-A (usb-1.1): updated (exit code 0); 1 updated, 0 up to date, 0 failed\n"
                      "[A2] SN-B (usb-1.2): updated (exit code 0); 2 updated, 0 up to date, 0 failed\n"
                      "2 programmer run(s): 2 updated, 0 up to date, 0 failed; exit code 143\n");
            const std::string notices = line.err.str();
            const std::string notABay = "SN-X (usb-1.3): not a bay: left alone\n";
            const std::size_t once = notices.find(notABay);
            ASSERT_NE(once, std::string::npos) << notices;
            EXPECT_NE(notices.find(notABay, once + 1), std::string::npos) << notices;  // plugged in again
            EXPECT_NE(notices.find("[A2] SN-B (usb-1.2): taken\n"), std::string::npos) << notices;
            EXPECT_EQ(notices.find("busy"), std::string::npos) << notices;
            continue;
        }
        const std::vector<Json> lines = line.Lines();
        EXPECT_EQ(lines.front(), Json::parse(R"({"event":"watching","update":true,"station":"line-2","software":"1.0.0.1",
            "bays":[{"name":"A1","port":"usb-1.1"},{"name":"A2","port":"usb-1.2"}]})"));
        const std::vector<Json> others = line.Events("not-a-bay");
        ASSERT_EQ(others.size(), 2u);  // once per connection
        EXPECT_EQ(others[0], Json::parse(R"({"event":"not-a-bay","id":"SN-X","serialNumber":"SN-X","portPath":"usb-1.3",
                                              "node":")" + Node(x) + R"("})"));
        EXPECT_TRUE(line.Events("busy").empty());
        std::vector<std::string> left;
        for (const Json& event : line.Events("left")) left.push_back(event["id"]);
        EXPECT_EQ(left, std::vector<std::string>{"SN-X"});
        // Every event of a run at a bay names it.
        for (const Json& event : lines) {
            if (!event.contains("id") || event["event"] == "not-a-bay" || event["id"] == "SN-X") continue;
            EXPECT_EQ(event["bay"], event["id"] == "SN-A" ? "A1" : "A2") << event.dump();
        }
        EXPECT_EQ(line.Events("result").size(), 2u);
    }
}

// On a terminal the table has a column of bays; an interface that is no bay's has a row saying so.
TEST(Watch, TheTableShowsTheBays) {
    Line line;
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-A", "usb-1.1"});
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-X", "usb-1.3"});
    line.errorIsTerminal = true;
    EXPECT_EQ(line.Run({"watch", "--bay", "Bay 1=usb-1.1"}, seconds(30)), 128 + kSigTerm);
    const std::string screen = line.err.str();
    EXPECT_NE(screen.find("\nBAY      ID              PORT          PHASE     %    LEFT  RESULT\n"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\nBay 1    SN-A            usb-1.1       done      100%       up to date\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\n-        SN-X            usb-1.3       not a bay\n"), std::string::npos) << screen;
}

// Two programmers with one serial number at two bays are told apart by their bays and ports,
// and the station says so; an interface that is no bay's is not known to be a programmer and
// shares nothing.
TEST(Watch, ASharedSerialNumberIsToldAtBaysToo) {
    Line line;
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-A", "usb-1.9"});  // no bay's
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-A", "usb-1.1"});
    line.devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-A", "usb-1.2"});
    EXPECT_EQ(line.Run({"watch", "--json", "--bay", "A1=usb-1.1", "--bay", "A2=usb-1.2"}, seconds(30)), 128 + kSigTerm);
    std::vector<std::string> queued;
    for (const Json& event : line.Events("queued"))
        queued.push_back(event["bay"].get<std::string>() + (event["sharedSerial"] == true ? " shared" : ""));
    EXPECT_EQ(queued, (std::vector<std::string>{"A1", "A2 shared"}));
}

// The station's pieces hear every event as --json writes it, in order, from "watching" to the
// summary (text or JSON on stdout alike), each with its time on the station's clock and on the
// wall, and a tick at least once a second of the station's clock, however seldom the arrivals
// wake it.
TEST(Watch, ThePiecesHearTheEventsInOrderAndATickEverySecond) {
    const auto run = [](bool json, bool listening) {
        auto line = std::make_unique<Line>();
        line->devices.AddProgrammer(Holding(emu::StartState::Older), {}, {"SN-A", "usb-1.1"});
        const DeviceId b = line->devices.AddProgrammer(Holding(emu::StartState::Same), {}, {"SN-B", "usb-1.2"});
        line->devices.Unplug(b);
        line->plan.push_back({seconds(40), b, true});
        line->PullAt(seconds(80), b);
        line->pollInterval = std::chrono::milliseconds(5000);
        line->listening = listening;
        // A worker here runs its whole run inside its start, on the station's clock: the
        // station's loop is held up then, as it never is by a worker process of its own.
        line->workers.onStart = [l = line.get()](std::size_t) { l->workerStarts.push_back(l->clock.Now()); };
        std::vector<std::string> arguments{"watch", "--update", "--yes", "--bay", "A1=usb-1.1", "--bay", "A2=usb-1.2",
                                           "--serve", "8080"};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(line->Run(arguments, seconds(120)), 128 + kSigTerm);
        return line;
    };
    const std::unique_ptr<Line> printed = run(true, false);
    std::vector<std::string> lines;
    std::istringstream stream(printed->out.str());
    for (std::string text; std::getline(stream, text);) lines.push_back(text);

    for (const bool json : {true, false}) {
        SCOPED_TRACE(json);
        const std::unique_ptr<Line> line = run(json, true);
        ASSERT_TRUE(line->told);
        EXPECT_EQ(line->told->name, "bench-7");  // the machine's, without --station-name
        EXPECT_EQ(line->told->software, "1.0.0.1");
        EXPECT_TRUE(line->told->update);
        EXPECT_EQ(line->told->bays.size(), 2u);
        EXPECT_EQ(line->told->serve, "8080");
        EXPECT_FALSE(line->told->metricsFile);
        std::vector<std::string> heard;
        for (const station::StationEvent& event : line->heard) heard.push_back(event.body.dump());
        EXPECT_EQ(heard, lines);  // byte for byte
        std::vector<std::string> kinds;
        for (const station::StationEvent& event : line->heard) {
            const std::string kind = event.body["event"];
            if (kind != "progress" && kind != "status") kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, (std::vector<std::string>{"watching", "queued", "device", "result", "queued", "device", "result",
                                                   "left", "stopping", "summary"}));
        emu::Duration last{0};
        for (const station::StationEvent& event : line->heard) {
            EXPECT_GE(event.time.sinceStart, last);
            last = std::chrono::duration_cast<emu::Duration>(event.time.sinceStart);
            EXPECT_EQ(event.time.wall,
                      Line::kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(event.time.sinceStart));
        }
        EXPECT_EQ(line->heard.back().body["exitCode"], 143);
        EXPECT_GE(line->heard.back().time.sinceStart, seconds(120));
        ASSERT_FALSE(line->ticks.empty());
        EXPECT_LE(line->ticks.front().sinceStart, seconds(1));
        for (std::size_t i = 1; i < line->ticks.size(); ++i) {
            const auto from = line->ticks[i - 1].sinceStart;
            const auto to = line->ticks[i].sinceStart;
            const bool workerRan = std::any_of(line->workerStarts.begin(), line->workerStarts.end(),
                                               [&](emu::TimePoint start) { return start >= from && start < to; });
            if (!workerRan) {
                EXPECT_LE(to - from, seconds(1)) << i;
            }
        }
        EXPECT_EQ(line->workerStarts.size(), 2u);
        EXPECT_GE(line->ticks.back().sinceStart, seconds(119));
    }
}

// Pieces that cannot open (the page's address in use) keep the station from starting: nothing
// is opened, no worker started, and the reason is said.
TEST(Watch, PiecesThatCannotOpenKeepTheStationFromStarting) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        Line line;
        const DeviceId a = line.Add(Holding(emu::StartState::Older), "SN-A");
        line.listening = true;
        line.roomsFail = "cannot serve on 127.0.0.1:8080: address in use";
        std::vector<std::string> arguments{"watch", "--update", "--yes", "--serve", "8080", "--metrics-file", "m.prom",
                                           "--station-name", "line-2"};
        if (json) arguments.push_back("--json");
        EXPECT_EQ(line.Run(arguments, seconds(10)), 8);
        EXPECT_EQ(line.err.str(), "zelupdate-cli: cannot serve on 127.0.0.1:8080: address in use\n");
        EXPECT_TRUE(line.workers.started.empty());
        EXPECT_TRUE(line.devices.Programmer(a).Traffic().empty());
        ASSERT_TRUE(line.told);
        EXPECT_EQ(line.told->name, "line-2");
        EXPECT_EQ(line.told->metricsFile, "m.prom");
        if (json) {
            ASSERT_EQ(line.Lines().size(), 1u);
            EXPECT_EQ(line.Lines()[0]["error"], "cannot serve on 127.0.0.1:8080: address in use");
            EXPECT_EQ(line.Lines()[0]["exitCode"], 8);
        }
    }
}

}  // namespace
}  // namespace zel::cli
