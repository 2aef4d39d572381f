// StationMetrics: see the header.
#include "metrics/StationMetrics.h"

#include <charconv>
#include <cmath>

namespace zel::metrics {

namespace {

// A sample's value: whole numbers as integers, others in the shortest form that reads back
// as the same double.
std::string Number(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

double WallSeconds(std::chrono::system_clock::time_point wall) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()) /
           1000.0;
}

void Header(std::string& text, const char* name, const char* type, const char* help) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

StationMetrics::StationMetrics(const station::StationSettings& settings)
    : m_station(settings.name), m_version(settings.software) {
    // The runs that dashboards count from the start: a series that appears with its first
    // increment loses that increment to rate().
    const std::string done = settings.update ? "updated" : "read";
    if (settings.bays.empty()) m_runs[{done, ""}] = 0;
    for (const station::Bay& bay : settings.bays) m_runs[{done, bay.name}] = 0;
}

void StationMetrics::Event(const station::StationEvent& event) {
    const station::Json& body = event.body;
    const std::string kind = TextField(body, "event");
    const std::lock_guard lock(m_mutex);
    bool changed = m_tally.Take(body);
    if (!m_startSeconds) {
        m_startSeconds = WallSeconds(event.time.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           event.time.sinceStart));
        changed = true;
    }
    if (kind == "watching") {
        const std::string station = TextField(body, "station"), software = TextField(body, "software");
        if (!station.empty()) m_station = station;
        if (!software.empty()) m_version = software;
        changed = true;
    } else if (kind == "device") {
        m_runStarts[StationTally::Key(body)] = event.time.sinceStart;
    } else if (kind == "result") {
        const auto start = m_runStarts.find(StationTally::Key(body));
        const RunEnd end = RunEndOf(body);
        if (end != RunEnd::NotARun) {
            ++m_runs[{TextField(body, "outcome"), TextField(body, "bay")}];
            if (start != m_runStarts.end()) {
                const double seconds = std::chrono::duration<double>(event.time.sinceStart - start->second).count();
                for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
                    if (seconds <= kDurationBuckets[i]) {
                        ++m_buckets[i];
                        break;
                    }
                }
                ++m_durationCount;
                m_durationSum += seconds;
            }
            if (end == RunEnd::Updated) m_lastSuccessSeconds = WallSeconds(event.time.wall);
            changed = true;
        }
        if (start != m_runStarts.end()) m_runStarts.erase(start);
    } else if (kind == "stopping" || kind == "summary") {
        changed = true;  // the last state is written out
    }
    if (changed) ++m_generation;
}

std::uint64_t StationMetrics::Generation() const {
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

std::string StationMetrics::Text() const {
    const std::lock_guard lock(m_mutex);
    std::string text;
    text.reserve(2048);
    Header(text, "zelupdate_info", "gauge", "The station: the utility's version and the station's name.");
    text += "zelupdate_info{version=\"" + EscapeLabelValue(m_version) + "\",station=\"" + EscapeLabelValue(m_station) +
            "\"} 1\n";
    Header(text, "zelupdate_station_start_time_seconds", "gauge",
           "When the station started, in seconds since the Unix epoch.");
    if (m_startSeconds) text += "zelupdate_station_start_time_seconds " + Number(*m_startSeconds) + '\n';
    Header(text, "zelupdate_runs_total", "counter",
           "Runs on programmers that ended, by the result's outcome and the bay (\"\" without bays).");
    for (const auto& [key, count] : m_runs)
        text += "zelupdate_runs_total{outcome=\"" + EscapeLabelValue(key.first) + "\",bay=\"" +
                EscapeLabelValue(key.second) + "\"} " + std::to_string(count) + '\n';
    Header(text, "zelupdate_run_duration_seconds", "histogram",
           "How long a run took, from its programmer's first answer to its result.");
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
        cumulative += m_buckets[i];
        text += "zelupdate_run_duration_seconds_bucket{le=\"" + Number(kDurationBuckets[i]) + "\"} " +
                std::to_string(cumulative) + '\n';
    }
    text += "zelupdate_run_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(m_durationCount) + '\n';
    text += "zelupdate_run_duration_seconds_sum " + Number(m_durationSum) + '\n';
    text += "zelupdate_run_duration_seconds_count " + std::to_string(m_durationCount) + '\n';
    Header(text, "zelupdate_programmers_present", "gauge",
           "Programmers connected at the station's bays (taken, waiting or busy).");
    text += "zelupdate_programmers_present " + std::to_string(m_tally.Present()) + '\n';
    Header(text, "zelupdate_programmers_in_progress", "gauge", "Runs going on now.");
    text += "zelupdate_programmers_in_progress " + std::to_string(m_tally.InProgress()) + '\n';
    Header(text, "zelupdate_programmers_outside_bays", "gauge",
           "Programmers connected at a port that is no bay's: never opened.");
    text += "zelupdate_programmers_outside_bays " + std::to_string(m_tally.OutsideBays()) + '\n';
    Header(text, "zelupdate_last_success_timestamp_seconds", "gauge",
           "When the last update that was written and verified ended, in seconds since the Unix epoch.");
    if (m_lastSuccessSeconds)
        text += "zelupdate_last_success_timestamp_seconds " + Number(*m_lastSuccessSeconds) + '\n';
    return text;
}

}  // namespace zel::metrics
