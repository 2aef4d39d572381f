// How a station's run ended, read from its "result" event, and the counts of a shift's runs: the
// one way every piece that takes the station's events (the page, the metrics, the journal)
// counts, the way the station's own lines count (cli/Watch.h: WatchCounts).
#pragma once

#include <cstddef>
#include <string>

#include "station/StationEvents.h"

namespace zel::station {

// How a result counts. A result whose outcome is "busy" (its worker found the programmer held by
// another of our processes) is no run: it is taken again once free.
enum class RunEnd { NotARun, Updated, UpToDate, NeedsUpdate, Failed, Stopped };

inline RunEnd RunEndOf(const Json& result) {
    const auto field = result.find("outcome");
    const std::string outcome = field != result.end() && field->is_string() ? field->get<std::string>() : "";
    if (outcome == "busy") return RunEnd::NotARun;
    if (outcome == "updated") return RunEnd::Updated;
    const auto enabled = result.find("updateEnabled");
    const bool updatePossible = enabled != result.end() && enabled->is_boolean() && enabled->get<bool>();
    if (outcome == "up-to-date" || (outcome == "read" && !updatePossible)) return RunEnd::UpToDate;
    if (outcome == "read") return RunEnd::NeedsUpdate;
    if (outcome == "stopped") return RunEnd::Stopped;
    return RunEnd::Failed;
}

struct StationCounts {
    std::size_t updated = 0;      // written and verified
    std::size_t upToDate = 0;     // nothing to write, or a read found nothing to update
    std::size_t needsUpdate = 0;  // a read (no --update) found an update possible
    std::size_t failed = 0;       // any other end
    std::size_t stopped = 0;      // the station's signal ended its worker in a read-back: not done
    bool operator==(const StationCounts&) const = default;

    void Add(RunEnd end) {
        switch (end) {
        case RunEnd::NotARun: break;
        case RunEnd::Updated: ++updated; break;
        case RunEnd::UpToDate: ++upToDate; break;
        case RunEnd::NeedsUpdate: ++needsUpdate; break;
        case RunEnd::Failed: ++failed; break;
        case RunEnd::Stopped: ++stopped; break;
        }
    }
    // The runs that were done (a stopped one was not).
    std::size_t Done() const { return updated + upToDate + needsUpdate + failed; }
};

}  // namespace zel::station
