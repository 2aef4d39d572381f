// The metrics room the composition roots open for a station: StationMetrics, and with
// --metrics-file the file node_exporter's textfile collector reads.
//
// The file (MetricsFile) is written whole through platform::AtomicFile (a temporary file beside
// it, flushed, renamed over it), so the collector never reads half of it:
// - after every event that changed the metrics (a programmer taken, a run begun or ended, one
//   pulled out, the station stopping), not after progress, which changes none;
// - and on the station's tick at least every kRewriteEvery even when nothing changed, so that its
//   age (node_exporter's node_textfile_mtime_seconds) tells that the station still runs.
// A write that fails is said once through `warn` and changes nothing else: the next change or
// the next period tries again; the station goes on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "metrics/StationMetrics.h"
#include "platform/AtomicFile.h"
#include "station/StationEvents.h"

namespace zel::metrics {

inline constexpr std::chrono::seconds kRewriteEvery{10};

class MetricsFile final : public station::StationListener {
public:
    MetricsFile(std::shared_ptr<StationMetrics> metrics, std::string path, std::unique_ptr<platform::AtomicFile> file,
                std::function<void(const std::string&)> warn, std::chrono::nanoseconds every = kRewriteEvery);

    // Takes the event into the metrics first, then writes when they changed.
    void Event(const station::StationEvent& event) override;
    void Tick(const station::StationTime& time) override;

private:
    void Write(const station::StationTime& time);

    std::shared_ptr<StationMetrics> m_metrics;
    std::string m_path;
    std::unique_ptr<platform::AtomicFile> m_file;
    std::function<void(const std::string&)> m_warn;
    std::chrono::nanoseconds m_every;
    std::optional<std::uint64_t> m_written;  // the generation last written
    std::optional<std::chrono::nanoseconds> m_lastWrite;
    bool m_warned = false;
};

struct MetricsRoom {
    std::unique_ptr<station::StationListener> listener;  // to be told the station's events
    std::function<std::string()> text;                   // the exposition, from any thread (/metrics)
};

// The metrics of the station `settings` describes; with settings.metricsFile and `file`, also
// written there. `warn` says a failed write (once).
MetricsRoom OpenMetricsRoom(const station::StationSettings& settings, std::unique_ptr<platform::AtomicFile> file,
                            std::function<void(const std::string&)> warn);

}  // namespace zel::metrics
