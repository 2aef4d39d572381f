// What the station's page shows, kept from the station's events alone: a tile per bay (per
// programmer when no bays are set), the shift's counts and its rate per hour. Single-threaded:
// the server applies the events on its own thread and serves snapshots of it.
//
// A tile's words are the operator's: what the programmer in it is doing, or how its run ended
// and what to do with it ("Verification failed" / "Put it aside"). Everything in a tile that came
// from a programmer (its id, serial number, port) is outside input, kept as it came: the page
// shows it as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/StationCounts.h"
#include "station/StationEvents.h"

namespace zel::serve {

using station::Json;

// The look of a tile: how the page colours it.
enum class Tone { Idle, Working, Good, Warn, Bad, Muted };
const char* ToneName(Tone tone);

struct Tile {
    std::optional<std::string> bay;  // the bay's name; none: a tile of a programmer (no bays set, or not a bay)
    std::string bayPort;             // the bay's USB port path, as the station named it
    // The programmer in it (none: an empty bay).
    std::optional<std::string> id;
    std::string serialNumber;
    std::string portPath;
    std::string node;
    // idle, waiting, busy, starting, reading, sending, verifying, updated, up-to-date,
    // needs-update, stopped, failed, not-a-bay
    std::string state = "idle";
    Tone tone = Tone::Idle;
    std::string text = "Empty";         // the state in words
    std::optional<std::string> action;  // what the operator does now
    std::optional<int> percent;         // of the phase running, or where the run ended
    std::optional<std::int64_t> remainingMs;
    std::optional<std::string> outcome;  // the result's outcome name
    std::optional<std::string> detail;   // the run's last status line or warning
};

// The shift's runs, counted as the station counts them.
using ShiftCounts = station::StationCounts;

// The words for a result: its state, tone, text and the operator's action.
struct ResultWords {
    std::string state;
    Tone tone;
    std::string text;
    std::optional<std::string> action;
};
ResultWords WordsForResult(const std::string& outcome, bool updateEnabled);

class StationView {
public:
    void Apply(const station::StationEvent& event);
    // The station's clock went on without an event.
    void At(const station::StationTime& time);

    const std::vector<Tile>& Tiles() const { return m_tiles; }
    const ShiftCounts& Counts() const { return m_counts; }
    // Programmers done per hour of the station's time; none before its first minute (a figure
    // from a few seconds says nothing).
    std::optional<double> RatePerHour() const;
    // What GET /api/state answers.
    Json Snapshot() const;

private:
    Tile* TileFor(const Json& body, bool create);
    void Watching(const Json& body);

    std::vector<Tile> m_tiles;  // bays in their order, then programmers as they came
    bool m_bays = false;
    ShiftCounts m_counts;
    std::string m_name;
    std::string m_software;
    std::optional<bool> m_update;
    std::string m_phase = "running";  // running, stopping, ended
    std::optional<std::size_t> m_stoppingRunning;
    std::optional<int> m_exitCode;
    std::chrono::nanoseconds m_sinceStart{0};
};

}  // namespace zel::serve
