// A station for the page's browser test: zelupdate-cli watch --update (RunCli) on emulated
// programmers and virtual time, each worker RunCli again in this process, with the rooms a
// station opens for --serve (the metrics, and the page's server answering /metrics from them).
//   browser_station SET [WATCH OPTIONS...]
// SET names the programmers (below); the options go to watch (--bay, --station-name ...). The
// test drives it on stdin, one command a line, and each command is answered on stdout with a
// line "ok" (or "timeout"), once done:
//   plug N       programmer N is plugged in (the station takes it at its next look)
//   unplug N     programmer N is pulled out
//   until KIND [TEXT]
//                the workers' lines are let through to the station, one at a time, until it
//                has told an event KIND ("queued", "progress", "result", "left", ...) whose
//                line holds TEXT, since the answer before; "timeout" when none came within
//                20000 turns
//   wait S       S seconds pass on the station's clock
//   traffic N    answered "traffic R": the reports programmer N has received and sent so far
//   quit         SIGTERM: the station ends as it does on a signal; the program ends with it
// Its first line is "listening PORT" (once the station has started). The programmers, at ports
// usb-0000:00:14.0-1.1, -1.2, ... in this order, none of them plugged in at the start:
//   set "four":
//     0 QFP-0001   older contents: updated
//     1 QFP-0002   the carried contents: up to date
//     2 <script>alert(1)</script>"quo'te + line break + line   older contents: updated
//     3 QFP-0004   stores block 100 wrong: its verification fails
//     4 QFP-0005   older contents
//   set "shared": 0 and 1 both QFP-0009, older contents
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "../cli/CliTestSupport.h"
#include "../cli/InProcessWorkers.h"
#include "cli/CliApp.h"
#include "content/Contents.h"
#include "emulator/EmulatedProgrammer.h"
#include "link/ProgrammerLink.h"
#include "metrics/MetricsRoom.h"
#include "platform/sim/EmulatedArrivals.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimTerminationSignals.h"
#include "serve/StationServer.h"

namespace zel {
namespace {

constexpr int kSigTerm = 15;

// The station's rooms, as a station with --serve opens them (the metrics first, then the page's
// server), and every event also kept for the test's `until`. They are made when the station
// starts and outlive its end: the page may look at the ended station until the test closes stdin.
class Tap final : public station::StationListener {
public:
    explicit Tap(sim::SimClock& clock) : m_clock(clock) {}
    void Open(const station::StationSettings& settings) {
        metrics::MetricsRoom room = metrics::OpenMetricsRoom(settings, nullptr, [](const std::string& text) {
            std::cerr << "browser_station: " << text << '\n';
        });
        m_metrics = std::move(room.listener);
        m_server = std::make_unique<serve::StationServer>("127.0.0.1:0", room.text);
        std::cout << "listening " << m_server->Port() << std::endl;
    }
    void Event(const station::StationEvent& event) override {
        m_metrics->Event(event);
        m_server->Event(event);
        m_told.push_back(event.body.dump(-1, ' ', false, station::Json::error_handler_t::replace));
    }
    void Tick(const station::StationTime& time) override {
        if (!m_server) return;
        m_metrics->Tick(time);
        m_server->Tick(time);
    }
    station::StationTime Now() const {
        return {std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.Now()), std::chrono::system_clock::now()};
    }
    // Whether an event KIND holding `text` was told since `from` (an index into what was told).
    bool Told(std::size_t from, const std::string& kind, const std::string& text) const {
        for (std::size_t n = from; n < m_told.size(); ++n)
            if (m_told[n].find("\"event\":\"" + kind + "\"") != std::string::npos &&
                m_told[n].find(text) != std::string::npos)
                return true;
        return false;
    }
    std::size_t Count() const { return m_told.size(); }

private:
    sim::SimClock& m_clock;
    std::vector<std::string> m_told;
    std::unique_ptr<station::StationListener> m_metrics;
    std::unique_ptr<serve::StationServer> m_server;  // ends first: it reads the metrics
};

// What the station writes on its own stdout: not needed, the events come to the Tap.
class Discard final : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

// The station's workers, let through under the test's commands.
class DrivenWorkers final : public platform::Workers {
public:
    DrivenWorkers(sim::EmulatedHidDevices& devices, sim::SimClock& clock, sim::SimTerminationSignals& signals, Tap& tap,
                  std::vector<sim::EmulatedHidDevices::DeviceId>& programmers)
        : m_inner(devices, clock), m_devices(devices), m_clock(clock), m_signals(signals), m_tap(tap),
          m_programmers(programmers) {}

    std::optional<std::size_t> Start(const std::vector<std::string>& arguments) override { return m_inner.Start(arguments); }
    std::optional<platform::WorkerEvent> Next() override { return m_inner.Next(); }
    void Signal(int signal) override { m_inner.Signal(signal); }

    std::optional<platform::WorkerEvent> NextWithin(std::chrono::milliseconds limit) override {
        for (;;) {
            m_tap.Tick(m_tap.Now());
            if (m_until) {
                if (m_tap.Told(m_untilFrom, m_until->first, m_until->second)) {
                    Answer("ok");
                    m_until.reset();
                    continue;
                }
                if (++m_turns > 20000) {
                    Answer("timeout");
                    m_until.reset();
                    continue;
                }
                if (auto event = m_inner.Next()) return event;
                m_clock.WaitUntil(m_clock.Now() + limit);
                return std::nullopt;
            }
            if (m_quitting) return m_inner.NextWithin(limit);
            std::string line;
            if (!std::getline(std::cin, line)) line = "quit";
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "plug" || command == "unplug") {
                std::size_t n = 0;
                words >> n;
                if (n >= m_programmers.size()) {
                    Answer("no programmer " + std::to_string(n));
                    continue;
                }
                if (command == "plug")
                    m_devices.Replug(m_programmers[n]);
                else
                    m_devices.Unplug(m_programmers[n]);
                Answer("ok");
                m_clock.WaitUntil(m_clock.Now() + limit);
                return std::nullopt;
            }
            if (command == "until") {
                std::string kind;
                words >> kind;
                std::string text;
                std::getline(words >> std::ws, text);
                m_until = {kind, text};
                m_turns = 0;
                continue;
            }
            if (command == "traffic") {
                std::size_t n = 0;
                words >> n;
                if (n >= m_programmers.size()) {
                    Answer("no programmer " + std::to_string(n));
                    continue;
                }
                const emu::EmulatedProgrammer& programmer = m_devices.Programmer(m_programmers[n]);
                Answer("traffic " + std::to_string(programmer.Traffic().size() + programmer.TrafficNotRecorded()));
                continue;
            }
            if (command == "wait") {
                long seconds = 0;
                words >> seconds;
                m_clock.WaitUntil(m_clock.Now() + std::chrono::seconds(seconds));
                m_tap.Tick(m_tap.Now());
                Answer("ok");
                continue;
            }
            if (command == "quit") {
                m_quitting = true;
                m_signals.Arrive(kSigTerm);
                return std::nullopt;
            }
            Answer("unknown command: " + line);
        }
    }

private:
    // Each answer marks where the next `until` begins to look: what the station told meanwhile
    // (after a plug, say) counts.
    void Answer(const std::string& text) {
        m_untilFrom = m_tap.Count();
        std::cout << text << std::endl;
    }

    cli_tests::InProcessWorkers m_inner;
    sim::EmulatedHidDevices& m_devices;
    sim::SimClock& m_clock;
    sim::SimTerminationSignals& m_signals;
    Tap& m_tap;
    std::vector<sim::EmulatedHidDevices::DeviceId>& m_programmers;
    std::optional<std::pair<std::string, std::string>> m_until;
    std::size_t m_untilFrom = 0;
    std::size_t m_turns = 0;
    bool m_quitting = false;
};

int Run(const std::string& set, const std::vector<std::string>& options) {
    sim::SimClock clock;
    sim::EmulatedHidDevices devices(clock, sim::ReadQueueModel::Drained());
    std::vector<sim::EmulatedHidDevices::DeviceId> programmers;
    const auto add = [&](emu::StartState start, const std::string& serial, emu::ProgrammerFaults faults = {}) {
        const auto id = devices.AddProgrammer(cli_tests::Holding(start, faults), {},
                                              {serial, "usb-0000:00:14.0-1." + std::to_string(programmers.size() + 1)});
        devices.Unplug(id);
        programmers.push_back(id);
    };
    if (set == "four") {
        add(emu::StartState::Older, "QFP-0001");
        add(emu::StartState::Same, "QFP-0002");
        add(emu::StartState::Older, "<script>alert(1)</script>\"quo'te\nline");
        emu::ProgrammerFaults corrupt;
        corrupt.corruptStoredBlock = 100;
        add(emu::StartState::Older, "QFP-0004", corrupt);
        add(emu::StartState::Older, "QFP-0005");
    } else if (set == "shared") {
        add(emu::StartState::Older, "QFP-0009");
        add(emu::StartState::Older, "QFP-0009");
    } else {
        std::cerr << "browser_station: no set of programmers named " << set << '\n';
        return 2;
    }

    Tap tap(clock);
    Discard discard;
    std::ostream out(&discard);
    std::ostringstream err;
    sim::SimTerminationSignals signals;
    DrivenWorkers workers(devices, clock, signals, tap, programmers);
    auto arrivals = std::make_shared<sim::EmulatedArrivals>(devices, clock);

    cli::CliEnvironment environment{devices, clock, out, err, false, false, {}, "1.0.0.1", &signals, &workers};
    environment.machineName = "bench-7";
    environment.watchArrivals = [arrivals]() -> std::unique_ptr<platform::DeviceArrivals> {
        struct Shared final : platform::DeviceArrivals {
            explicit Shared(std::shared_ptr<sim::EmulatedArrivals> to) : to(std::move(to)) {}
            bool Watching() const override { return true; }
            std::vector<platform::HidInterfaceChange> Take() override { return to->Take(); }
            std::chrono::milliseconds PollInterval() const override { return to->PollInterval(); }
            std::shared_ptr<sim::EmulatedArrivals> to;
        };
        return std::make_unique<Shared>(arrivals);
    };
    environment.openRooms = [&](const station::StationSettings& settings) {
        tap.Open(settings);
        struct Forward final : station::StationListener {
            explicit Forward(Tap& tap) : tap(tap) {}
            void Event(const station::StationEvent& event) override { tap.Event(event); }
            void Tick(const station::StationTime& time) override { tap.Tick(time); }
            Tap& tap;
        };
        std::vector<std::unique_ptr<station::StationListener>> rooms;
        rooms.push_back(std::make_unique<Forward>(tap));
        return rooms;
    };

    std::vector<std::string> arguments{"watch", "--update", "--yes", "--json", "--no-history"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const int code = cli::RunCli(arguments, environment);
    if (tap.Count() == 0) std::cerr << err.str();  // the station did not start
    std::cout << "ended " << code << std::endl;
    // The page may look at the ended station until the test closes stdin.
    for (std::string line; std::getline(std::cin, line);) std::cout << "ended " << code << std::endl;
    ResetProgrammerLink();
    ResetContentBuffers();
    return 0;
}

}  // namespace
}  // namespace zel

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: browser_station four|shared [WATCH OPTIONS...]\n";
        return 2;
    }
    return zel::Run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
