// What a station's events add up to: the runs by how they ended (the counts the station's own
// lines show), the programmers connected, those outside the bays and the runs in progress. Kept
// from the events alone (station/StationEvents.h); shared by the metrics and the service
// manager's status line.
//
// A programmer is known by its node while it is connected (the events carry it; two
// programmers never share one at the same time), by its id where an event has no node.
// - present: taken ("queued") or held by another of our processes ("busy"), until "left";
// - outside the bays: "not-a-bay", until "left";
// - in progress: from its run's "device" to its "result";
// - a "result" whose outcome is "busy" (its worker found it held) is no run: not counted, as the
//   station does not count it.
#pragma once

#include <cstddef>
#include <set>
#include <tuple>
#include <string>

#include "station/StationCounts.h"
#include "station/StationEvents.h"

namespace zel::metrics {

// How a result counts, and the counts (station/StationCounts.h).
using station::RunEnd;
using station::RunEndOf;
using station::StationCounts;

// A field's text, "" when it is missing or not a string (null, as "bay" is without bays).
std::string TextField(const station::Json& body, const char* name);

class StationTally {
public:
    // Takes one event; true when anything it keeps changed.
    bool Take(const station::Json& body);

    const StationCounts& Counts() const { return m_counts; }
    std::size_t Present() const { return m_present.size(); }
    std::size_t OutsideBays() const { return m_outside.size(); }
    std::size_t InProgress() const { return m_running.size(); }
    bool Updating() const { return m_update; }  // the station updates (else it reads)

    // The counts in the station's words, with the runs in progress: "4 updated, 0 up to date,
    // 1 failed, 2 in progress" (a station that reads: "... up to date, 3 need an update, ...";
    // "N stopped" once there is one).
    std::string Text() const;

    // The key a programmer is known by in an event.
    static std::string Key(const station::Json& body);

private:
    StationCounts m_counts;
    std::set<std::string> m_present, m_outside, m_running;
    bool m_update = true;
};

}  // namespace zel::metrics
