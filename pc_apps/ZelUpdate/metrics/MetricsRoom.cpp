// MetricsFile and OpenMetricsRoom: see the header.
#include "metrics/MetricsRoom.h"

#include <utility>

namespace zel::metrics {

namespace {

// The metrics alone, shared with whoever reads their text.
class SharedMetrics final : public station::StationListener {
public:
    explicit SharedMetrics(std::shared_ptr<StationMetrics> metrics) : m_metrics(std::move(metrics)) {}
    void Event(const station::StationEvent& event) override { m_metrics->Event(event); }

private:
    std::shared_ptr<StationMetrics> m_metrics;
};

}  // namespace

MetricsFile::MetricsFile(std::shared_ptr<StationMetrics> metrics, std::string path,
                         std::unique_ptr<platform::AtomicFile> file, std::function<void(const std::string&)> warn,
                         std::chrono::nanoseconds every)
    : m_metrics(std::move(metrics)),
      m_path(std::move(path)),
      m_file(std::move(file)),
      m_warn(std::move(warn)),
      m_every(every) {}

void MetricsFile::Event(const station::StationEvent& event) {
    m_metrics->Event(event);
    if (m_written != m_metrics->Generation()) Write(event.time);
}

void MetricsFile::Tick(const station::StationTime& time) {
    if (!m_lastWrite || time.sinceStart - *m_lastWrite >= m_every) Write(time);
}

void MetricsFile::Write(const station::StationTime& time) {
    const std::uint64_t generation = m_metrics->Generation();
    m_lastWrite = time.sinceStart;  // a failure is tried again at the next change or period
    m_written = generation;
    const std::string error = m_file->Replace(m_path, m_metrics->Text());
    if (error.empty() || m_warned) return;
    m_warned = true;
    if (m_warn) m_warn("metrics file not written: " + error);
}

MetricsRoom OpenMetricsRoom(const station::StationSettings& settings, std::unique_ptr<platform::AtomicFile> file,
                            std::function<void(const std::string&)> warn) {
    auto metrics = std::make_shared<StationMetrics>(settings);
    MetricsRoom room;
    room.text = [metrics] { return metrics->Text(); };
    if (settings.metricsFile && file)
        room.listener = std::make_unique<MetricsFile>(metrics, *settings.metricsFile, std::move(file), std::move(warn));
    else
        room.listener = std::make_unique<SharedMetrics>(metrics);
    return room;
}

}  // namespace zel::metrics
