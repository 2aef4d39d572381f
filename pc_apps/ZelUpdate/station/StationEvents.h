// The station's events, as the pieces beside the command line take them (the page and its
// server, the metrics, the journal, the Windows service's event log). The station (cli/Watch.h)
// turns its workers' lines into these events; each piece only listens. None of them knows a
// programmer, a HID interface or a system's device API: an event is a JSON object as
// `zelupdate-cli watch --json` prints it on its line (docs/cli.md lists every field), and
// everything in it that came from a programmer (a serial number, a port path, a firmware text)
// is outside input.
//
// The events, by "event":
//   watching    the station starts: "update" (bool), "station" (its name), "software" (the
//               utility's version), "bays" ([{"name", "port"}], empty: any port is taken)
//   queued      a programmer was taken: "id", "bay" (null: none set), "serialNumber",
//               "portPath", "node", "sharedSerial" (bool)
//   busy        another of our processes holds it: the fields of queued
//   not-a-bay   a programmer at a port that is no bay's: never opened; the fields of queued but
//               "bay" and "sharedSerial"
//   device      its run begins: "id", "bay", "serialNumber", "portPath", "node", "firmware"
//   progress    "id", "bay", "node", "phase" ("reading", "sending", "verifying"), "percent",
//               "elapsedMs", "remainingMs" (null: not known yet)
//   status / warning   "id", "bay", "node", "text"
//   result      "id", "bay", "serialNumber", "portPath", "node", "firmware", "outcome",
//               "exitCode", "status", "current", "latest", "updateEnabled", "warning"
//   left        pulled out: "id", "bay", "serialNumber", "portPath", "node"
//   stopping    a termination signal came: "signal" (its name), "running" (runs to wait for)
//   summary     the station's end: "exitCode", "devices", "error", and the counts
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zel::station {

using Json = nlohmann::ordered_json;

// When something happened: on the station's clock (durations and rates; virtual in tests) and
// on the wall (times a person or another machine reads).
struct StationTime {
    std::chrono::nanoseconds sinceStart{0};  // since the station started
    std::chrono::system_clock::time_point wall;
};

struct StationEvent {
    Json body;  // the object of one --json line; "event" names it
    StationTime time;
};

// A piece that takes the station's events. Called on the station's own thread, one event at a
// time, in order; it must return at once (a piece that serves others copies what it needs and
// lets its own thread do the rest: a slow reader never slows a run).
class StationListener {
public:
    virtual ~StationListener() = default;
    virtual void Event(const StationEvent& event) = 0;
    // The station's loop goes round (at least every second while it runs, whatever happens):
    // for what is due by time alone (a watchdog's ping, a file rewritten).
    virtual void Tick(const StationTime&) {}
};

// A bay: a name for a USB port path, where the operator plugs programmers in.
struct Bay {
    std::string name;
    std::string port;
};

// What the pieces are told of the station before it starts (the command line's options or its
// station file).
struct StationSettings {
    std::string name;      // --station-name, else the machine's name
    std::string software;  // the utility's version
    bool update = false;   // the station updates (else it reads)
    std::vector<Bay> bays; // none: any port
    std::optional<std::string> serve;        // --serve [ADDR:]PORT
    std::optional<std::string> metricsFile;  // --metrics-file PATH
};

}  // namespace zel::station
