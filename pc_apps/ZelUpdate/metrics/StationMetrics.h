// The station's metrics in Prometheus's text format (version 0.0.4), kept from its events: the
// page's /metrics and the file node_exporter's textfile collector reads (MetricsFile).
//
//   zelupdate_info{version,station}               1
//   zelupdate_station_start_time_seconds          wall time the station started
//   zelupdate_runs_total{outcome,bay}             counter: runs ended, by the result's outcome
//                                                 ("updated", "update-error", ...) and bay ("" without)
//   zelupdate_run_duration_seconds                histogram: from a run's "device" to its "result"
//                                                 on the station's clock
//   zelupdate_programmers_present                 gauge: taken or busy, until pulled out
//   zelupdate_programmers_in_progress             gauge: runs going
//   zelupdate_programmers_outside_bays            gauge: at a port that is no bay's ("not a bay")
//   zelupdate_last_success_timestamp_seconds      wall time of the last "updated" (absent before)
//
// A "busy" result is no run (the station does not count it either); a result without a
// "device" before it (a worker that could not start or died first) counts in runs_total but has
// no duration. Every label value is escaped as the format asks (\\, \", \n): a bay's name and a
// station's are text of the operator's, and treated as any outside text.
//
// Threads: Event and Tick come on the station's thread; Text may be called from any other (the
// page's server) at the same time: everything is kept under one mutex, and Text renders under
// it (a few hundred bytes; the station's thread waits for it at most that long).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "metrics/StationTally.h"
#include "station/StationEvents.h"

namespace zel::metrics {

// The histogram's upper bounds in seconds: a read-back alone takes some 2.5 s, an update with
// its verification about 10 s at full pace, several times that on a shared bus.
inline constexpr std::array<double, 12> kDurationBuckets{2.5, 5, 7.5, 10, 15, 20, 30, 45, 60, 90, 120, 180};

// A label value as the text format writes it between its quotes.
std::string EscapeLabelValue(const std::string& value);

class StationMetrics final : public station::StationListener {
public:
    explicit StationMetrics(const station::StationSettings& settings);

    void Event(const station::StationEvent& event) override;

    // The exposition, every metric with its HELP and TYPE, ending in a line feed.
    std::string Text() const;
    // Goes up whenever what Text says changes (but for the passing of time alone).
    std::uint64_t Generation() const;

private:
    mutable std::mutex m_mutex;
    std::string m_station, m_version;
    StationTally m_tally;
    std::optional<double> m_startSeconds;
    std::optional<double> m_lastSuccessSeconds;
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_runs;  // (outcome, bay)
    std::array<std::uint64_t, kDurationBuckets.size()> m_buckets{};       // per bucket, not cumulative
    std::uint64_t m_durationCount = 0;
    double m_durationSum = 0;
    std::map<std::string, std::chrono::nanoseconds> m_runStarts;  // by the programmer's key
    std::uint64_t m_generation = 0;
};

}  // namespace zel::metrics
