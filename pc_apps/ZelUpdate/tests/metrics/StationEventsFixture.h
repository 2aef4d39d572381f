// Station events for the rooms' tests, as the station gives them: JSON bodies on a station clock
// that the test moves.
#pragma once

#include <chrono>
#include <string>

#include "station/StationEvents.h"

namespace zel::test {

// The wall time the fixture's station started at: 2026-12-17T11:00:00Z.
inline std::chrono::system_clock::time_point StationWallStart() {
    return std::chrono::system_clock::time_point{std::chrono::seconds{1797505200}};
}

inline station::StationTime At(std::chrono::milliseconds sinceStart) {
    return station::StationTime{sinceStart, StationWallStart() + sinceStart};
}

inline station::StationEvent Make(station::Json body, std::chrono::milliseconds sinceStart) {
    return station::StationEvent{std::move(body), At(sinceStart)};
}

// A programmer's event: "queued", "busy", "not-a-bay", "device", "left", "progress".
inline station::Json Programmer(const std::string& event, const std::string& node, const std::string& bay = "") {
    station::Json body{{"event", event}, {"id", "QFP-" + node}};
    body["bay"] = bay.empty() ? station::Json(nullptr) : station::Json(bay);
    body["serialNumber"] = "QFP-" + node;
    body["portPath"] = "usb-0000:00:14.0-" + node;
    body["node"] = "/dev/hidraw" + node;
    return body;
}

inline station::Json Result(const std::string& node, const std::string& outcome, int exitCode,
                            const std::string& bay = "", bool updateEnabled = false) {
    station::Json body = Programmer("result", node, bay);
    body["firmware"] = "FP V2.31 Jun 18, 2019";
    body["outcome"] = outcome;
    body["exitCode"] = exitCode;
    body["updateEnabled"] = updateEnabled;
    body["warning"] = nullptr;
    return body;
}

inline station::Json Watching(bool update) {
    return station::Json{{"event", "watching"}, {"update", update}, {"station", "bench-1"}, {"software", "1.0.0.1"},
                         {"bays", station::Json::array()}};
}

}  // namespace zel::test
