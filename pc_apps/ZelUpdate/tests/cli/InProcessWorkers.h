// Workers for the command-line tests on virtual time: each worker is RunCli again, in this
// process, against the same emulated programmers.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "platform/Workers.h"
#include "platform/sim/EmulatedHidDevices.h"
#include "platform/sim/SimClock.h"

namespace zel::cli_tests {

// Workers that are RunCli in this process. A worker runs to its end when it is started; the
// parent gets its lines through Next, the workers' lines taken in turn, one line at a time, so
// that they come interleaved as from processes running side by side.
class InProcessWorkers final : public platform::Workers {
public:
    InProcessWorkers(sim::EmulatedHidDevices& devices, sim::SimClock& clock) : m_devices(devices), m_clock(clock) {}

    std::optional<std::size_t> Start(const std::vector<std::string>& arguments) override {
        const std::size_t worker = started.size();
        started.push_back(arguments);
        if (onStart) onStart(worker);
        if (refuse && refuse(worker)) return std::nullopt;
        std::ostringstream out;
        std::ostringstream err;
        cli::CliEnvironment environment{m_devices, m_clock, out, err, false, false, {}, "1.0.0.1"};
        int code = cli::RunCli(arguments, environment);
        std::deque<platform::WorkerEvent> events;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            if (dieAt && dieAt(worker, line)) {  // killed before it wrote this line
                code = 128 + 9;
                break;
            }
            if (edit) edit(worker, line);
            events.push_back({worker, line, 0});
        }
        if (cut && cut(worker)) {  // ended by a signal before its result
            while (!events.empty() && events.back().line->find("\"result\"") == std::string::npos) events.pop_back();
            if (!events.empty()) events.pop_back();
            code = 128 + 9;
        }
        events.push_back({worker, std::nullopt, code});
        m_pending.push_back(std::move(events));
        ++m_running;
        mostAtOnce = std::max(mostAtOnce, m_running);
        return worker;
    }

    std::optional<platform::WorkerEvent> Next() override {
        for (std::size_t tried = 0; tried < m_pending.size(); ++tried) {
            m_turn = (m_turn + 1) % m_pending.size();
            std::deque<platform::WorkerEvent>& events = m_pending[m_turn];
            if (events.empty()) continue;
            platform::WorkerEvent event = std::move(events.front());
            events.pop_front();
            if (!event.line) --m_running;
            return event;
        }
        return std::nullopt;
    }

    // A worker's events are there at once; with none pending the limit passes on the clock.
    std::optional<platform::WorkerEvent> NextWithin(std::chrono::milliseconds limit) override {
        if (auto event = Next()) return event;
        m_clock.WaitUntil(m_clock.Now() + limit);
        ++waits;
        if (afterWait) afterWait();
        return std::nullopt;
    }

    // A worker that `endsOnSignal` and has not ended yet ends by the signal now, as one in a
    // read-back does: the lines it had not written yet never come.
    void Signal(int signal) override {
        signalled.push_back(signal);
        for (std::deque<platform::WorkerEvent>& events : m_pending) {
            if (events.empty() || !endsOnSignal || !endsOnSignal(events.front().worker)) continue;
            const std::size_t worker = events.front().worker;
            events.clear();
            events.push_back({worker, std::nullopt, 128 + signal});
        }
    }

    std::vector<std::vector<std::string>> started;  // each worker's arguments
    std::size_t mostAtOnce = 0;
    std::function<bool(std::size_t worker)> refuse;  // the worker cannot be started
    std::function<bool(std::size_t worker)> cut;     // the worker dies before its result
    // The worker dies (SIGKILL) just before it writes the first line this picks: that line and
    // the ones after it never come.
    std::function<bool(std::size_t worker, const std::string& line)> dieAt;
    // Changes a line of the worker before the parent reads it (a worker that tells otherwise).
    std::function<void(std::size_t worker, std::string& line)> edit;
    std::function<bool(std::size_t worker)> endsOnSignal;  // a signal passed on ends it (Signal)
    std::function<void(std::size_t worker)> onStart;
    std::vector<int> signalled;  // what Signal passed on to the workers
    std::function<void()> afterWait;  // once a bounded wait has passed on the clock
    std::size_t waits = 0;            // bounded waits that passed

private:
    sim::EmulatedHidDevices& m_devices;
    sim::SimClock& m_clock;
    std::vector<std::deque<platform::WorkerEvent>> m_pending;
    std::size_t m_turn = 0;
    std::size_t m_running = 0;
};

}  // namespace zel::cli_tests
