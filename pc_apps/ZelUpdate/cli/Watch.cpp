#include "cli/Watch.h"

#include <algorithm>
#include <map>
#include <memory>

#include "cli/WorkerPool.h"
#include "platform/SelectedHidDevices.h"

namespace zel::cli {

namespace {

// A programmer that needs nothing: found up to date by an update, or read back by status with
// no update possible.
bool UpToDate(const DeviceResult& result) {
    return result.outcome == "up-to-date" || (result.outcome == "read" && !result.updateEnabled);
}

}  // namespace

void WatchCounts::Add(const DeviceResult& result) {
    if (result.outcome == kBusyOutcome) return;  // not run on: taken again once free
    if (result.outcome == "updated")
        ++updated;
    else if (UpToDate(result))
        ++upToDate;
    else if (result.outcome == "read")
        ++needsUpdate;
    else if (result.outcome == kStoppedOutcome)
        ++stopped;
    else
        ++failed;
}

std::string WatchOutcome(const DeviceResult& result, const std::function<std::string(int)>& signalName) {
    if (UpToDate(result)) return "up to date";
    if (result.outcome == "read") return "needs an update";
    if (result.outcome == kStoppedOutcome)
        return "stopped by " + signalName(ToInt(result.code) - kSignalExitBase) +
               " before its run ended, nothing written";
    return result.outcome;
}

namespace {

constexpr emu::Duration kLongestWait = std::chrono::seconds(1);

// One connection of an interface, from its arrival (or the start) until it is pulled out.
struct Connection {
    enum class State {
        Ignored,  // not a programmer, or outside --port and --serial-prefix: never looked at again
        NotABay,  // at a port that is no bay's: never opened
        Busy,     // a programmer whose lock another process holds: looked at again now and then
        Queued,   // taken: waits for a worker
        Running,  // its worker runs
        Done,     // its run has ended; it stays done until it is pulled out
    };
    State state = State::Ignored;
    Programmer programmer;
    emu::TimePoint lookAgain{0};  // Busy: when
    bool left = false;       // pulled out while its worker ran
    bool rearrived = false;  // and plugged in again meanwhile: taken once that run has ended
};

class Station {
public:
    Station(const WatchRequest& request, platform::HidDevices& devices, WorkerPool& pool, emu::Clock& clock,
            WatchReporter& reporter)
        : m_request(request), m_devices(devices), m_pool(pool), m_clock(clock), m_reporter(reporter) {}

    // Every interface present now, each as a new connection.
    void TakePresent() {
        for (const platform::HidInterfaceInfo& interface : m_devices.ListInterfaces()) Arrived(interface);
    }

    void Change(const platform::HidInterfaceChange& change) {
        if (change.kind == platform::HidInterfaceChange::Kind::Left) {
            Left(change.path);
            return;
        }
        // A path that is connected already (listed at the start, and its arrival told after
        // that) is the same connection. One whose worker still runs after it was pulled out is
        // taken again once that run has ended: a row, a lock and a worker per path at a time.
        if (const auto known = m_connections.find(change.path); known != m_connections.end()) {
            if (known->second.left) known->second.rearrived = true;
            return;
        }
        // The system's listing says what it is (serial number, port), by the backend's own rules.
        for (const platform::HidInterfaceInfo& interface : m_devices.ListInterfaces())
            if (interface.path == change.path) Arrived(interface);
    }

    // Busy programmers whose time to be looked at again has come.
    void LookAtBusy() {
        for (auto& [path, connection] : m_connections)
            if (connection.state == Connection::State::Busy && m_clock.Now() >= connection.lookAgain)
                Examine(connection);
    }

    // Starts queued programmers (in the order they came) while workers are free, and no signal
    // has come meanwhile.
    void StartQueued() {
        while ((m_request.jobs == 0 || Running() < m_request.jobs) && m_pool.Held() == 0) {
            Connection* next = nullptr;
            for (Connection* connection : m_order)
                if (connection->state == Connection::State::Queued) {
                    next = connection;
                    break;
                }
            if (next == nullptr) return;
            Start(*next);
        }
    }

    // When the next busy programmer is to be looked at; none: no busy one.
    std::optional<emu::TimePoint> NextLook() const {
        std::optional<emu::TimePoint> next;
        for (const auto& [path, connection] : m_connections)
            if (connection.state == Connection::State::Busy && (!next || connection.lookAgain < *next))
                next = connection.lookAgain;
        return next;
    }

    // A worker has ended.
    void Ended(const WorkerEnd& end) {
        const auto found = m_byTag.find(end.tag);
        if (found == m_byTag.end()) return;
        Connection& connection = *found->second;
        m_byTag.erase(found);
        if (end.result.outcome == kBusyOutcome) {
            // Another of our processes took it before its worker did: not run on, so neither
            // done nor counted; looked at again like any busy programmer.
            if (!connection.left) {
                connection.state = Connection::State::Busy;
                connection.lookAgain = m_clock.Now() + m_request.busyRetry;
                m_reporter.Busy(connection.programmer, SharesSerialWith(connection));
                return;
            }
        } else {
            m_worst = Worse(m_worst, end.code);
            ++m_runs;
        }
        connection.state = Connection::State::Done;
        if (!connection.left) return;
        const std::string path = connection.programmer.interface.path;
        const bool again = connection.rearrived;
        Forget(path);
        if (again) Change({platform::HidInterfaceChange::Kind::Arrived, path});
    }

    std::size_t Running() const { return m_byTag.size(); }
    std::size_t Runs() const { return m_runs; }
    std::size_t Queued() const {
        return static_cast<std::size_t>(std::count_if(m_order.begin(), m_order.end(), [](const Connection* c) {
            return c->state == Connection::State::Queued;
        }));
    }
    ExitCode Worst() const { return m_worst; }

private:
    bool Wanted(const platform::HidInterfaceInfo& interface) const {
        if (!m_request.bays.empty() && BayAt(m_request.bays, interface) == nullptr) return false;
        if (!m_request.ports.empty() &&
            std::none_of(m_request.ports.begin(), m_request.ports.end(),
                         [&](const std::string& port) { return NameMatches(interface.portPath, port); }))
            return false;
        if (m_request.serialPrefix && !interface.serialNumber.starts_with(*m_request.serialPrefix) &&
            !Printable(interface.serialNumber).starts_with(*m_request.serialPrefix))
            return false;
        return true;
    }

    void Arrived(const platform::HidInterfaceInfo& interface) {
        Connection& connection = m_connections[interface.path];
        connection.programmer.interface = interface;
        connection.programmer.id = DeviceIdOf(interface);
        if (const station::Bay* bay = BayAt(m_request.bays, interface)) connection.programmer.bay = bay->name;
        m_order.push_back(&connection);
        // Outside the station's bays, ports or serial numbers: not even opened.
        if (Wanted(interface)) {
            Examine(connection);
        } else if (!m_request.bays.empty() && connection.programmer.bay.empty()) {
            connection.state = Connection::State::NotABay;
            m_reporter.NotABay(connection.programmer);
        }
    }

    // Discovery on this interface alone: a programmer, a busy one, or none. It sends nothing.
    void Examine(Connection& connection) {
        platform::SelectedHidDevices alone =
            platform::SelectedHidDevices::OfPath(m_devices, connection.programmer.interface.path);
        const std::vector<Programmer> found = FindProgrammers(alone, m_clock, false);
        const bool wasBusy = connection.state == Connection::State::Busy;
        if (found.empty()) {
            connection.state = Connection::State::Ignored;
            if (wasBusy) m_reporter.Left(connection.programmer);  // no longer there to be taken
            return;
        }
        const std::string bay = connection.programmer.bay;
        connection.programmer = found.front();
        connection.programmer.bay = bay;
        if (connection.programmer.busy) {
            connection.state = Connection::State::Busy;
            connection.lookAgain = m_clock.Now() + m_request.busyRetry;
            if (!wasBusy) m_reporter.Busy(connection.programmer, SharesSerialWith(connection));
            return;
        }
        connection.state = Connection::State::Queued;
        m_reporter.Queued(connection.programmer, SharesSerialWith(connection));
    }

    // Another programmer connected now with the same serial number as `connection`'s; null:
    // none (or it has none). Interfaces the station does not look at (outside --port and
    // --serial-prefix, not programmers) are not known to be programmers and do not count.
    const Programmer* SharesSerialWith(const Connection& connection) const {
        const std::string& serial = connection.programmer.interface.serialNumber;
        if (serial.empty()) return nullptr;
        for (const Connection* other : m_order)
            if (other != &connection && other->state != Connection::State::Ignored &&
                other->state != Connection::State::NotABay &&
                other->programmer.interface.serialNumber == serial)
                return &other->programmer;
        return nullptr;
    }

    void Start(Connection& connection) {
        connection.state = Connection::State::Running;
        const std::size_t tag = m_nextTag++;
        m_byTag[tag] = &connection;
        if (const std::optional<WorkerEnd> end = m_pool.Start(connection.programmer, tag)) Ended(*end);
    }

    void Left(const std::string& path) {
        const auto found = m_connections.find(path);
        if (found == m_connections.end()) return;
        Connection& connection = found->second;
        if (connection.state == Connection::State::Running) {
            connection.left = true;  // its worker tells how its run ended; then it goes
            return;
        }
        Forget(path);
    }

    void Forget(const std::string& path) {
        const auto found = m_connections.find(path);
        Connection& connection = found->second;
        if (connection.state != Connection::State::Ignored) m_reporter.Left(connection.programmer);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), &connection), m_order.end());
        m_connections.erase(found);
    }

    const WatchRequest& m_request;
    platform::HidDevices& m_devices;
    WorkerPool& m_pool;
    emu::Clock& m_clock;
    WatchReporter& m_reporter;
    std::map<std::string, Connection> m_connections;  // by path: the interfaces connected now
    std::vector<Connection*> m_order;                 // as they came
    std::map<std::size_t, Connection*> m_byTag;  // the running workers' connections, by their tags
    std::size_t m_nextTag = 0;
    std::size_t m_runs = 0;
    ExitCode m_worst = ExitCode::Success;
};

}  // namespace

ExitCode RunWatch(const WatchRequest& request, platform::HidDevices& devices, platform::DeviceArrivals& arrivals,
                  platform::Workers& workers, emu::Clock& clock, WatchReporter& reporter, HistoryRecorder& history,
                  std::string& outcomes) {
    if (!arrivals.Watching()) {
        reporter.Summary(ExitCode::Unexpected, 0, "cannot watch for programmers being plugged in");
        return ExitCode::Unexpected;
    }
    // Held for the station's whole life: a signal ends it only between runs.
    if (request.signals != nullptr) request.signals->Hold(true);
    reporter.Watching(request.update);
    WorkerPool pool(workers, {request.update, request.history, request.bays, request.stationName}, request.signals,
                    reporter, history, clock, outcomes);
    Station station(request, devices, pool, clock, reporter);
    // Arrivals are watched from before the listing: whatever comes meanwhile is in both, and
    // counts once.
    station.TakePresent();
    bool stopping = false;
    for (;;) {
        if (request.tick) request.tick();
        // Passed on to the running workers as soon as it is seen (WorkerPool::Held), as update
        // --all does: one in an update finishes it and its verification.
        if (const int held = pool.Held(); held != 0 && !stopping) {
            stopping = true;
            reporter.Stopping(held, station.Running());
        }
        if (!stopping) {
            for (const platform::HidInterfaceChange& change : arrivals.Take()) station.Change(change);
            station.LookAtBusy();
            station.StartQueued();
        }
        if (stopping && station.Running() == 0) break;

        // Waits for the workers, an arrival or a signal, as long as the arrivals allow, and a
        // second at most: the ticks are due.
        emu::Duration wait = std::min<emu::Duration>(std::chrono::duration_cast<emu::Duration>(arrivals.PollInterval()),
                                                     kLongestWait);
        if (const auto look = station.NextLook(); look && !stopping)
            wait = std::clamp(*look - clock.Now(), emu::Duration{0}, wait);
        const auto limit = std::chrono::ceil<std::chrono::milliseconds>(wait);
        if (const std::optional<WorkerEnd> end = pool.Wait(limit)) station.Ended(*end);
    }
    ExitCode worst = Worse(station.Worst(), static_cast<ExitCode>(kSignalExitBase + pool.Held()));
    if (station.Queued() > 0) reporter.Note(std::to_string(station.Queued()) + " programmer(s) taken but not started");
    if (request.signals != nullptr) request.signals->Hold(false);
    reporter.Summary(worst, station.Runs(), {});
    return worst;
}

}  // namespace zel::cli
