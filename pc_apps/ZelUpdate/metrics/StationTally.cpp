// StationTally: see the header.
#include "metrics/StationTally.h"

namespace zel::metrics {

std::string TextField(const station::Json& body, const char* name) {
    const auto field = body.find(name);
    return field != body.end() && field->is_string() ? field->get<std::string>() : std::string();
}

std::string StationTally::Key(const station::Json& body) {
    const std::string node = TextField(body, "node");
    return node.empty() ? "id:" + TextField(body, "id") : node;
}

bool StationTally::Take(const station::Json& body) {
    const std::string event = TextField(body, "event");
    const StationCounts countsBefore = m_counts;
    const auto sizes = [this] { return std::tuple(m_present.size(), m_outside.size(), m_running.size()); };
    const auto before = sizes();
    if (event == "watching") {
        const auto update = body.find("update");
        const bool was = m_update;
        m_update = update != body.end() && update->is_boolean() && update->get<bool>();
        if (was != m_update) return true;
    } else if (event == "queued" || event == "busy") {
        m_present.insert(Key(body));
        m_outside.erase(Key(body));
    } else if (event == "not-a-bay") {
        m_outside.insert(Key(body));
    } else if (event == "device") {
        m_present.insert(Key(body));
        m_running.insert(Key(body));
    } else if (event == "result") {
        m_running.erase(Key(body));
        m_counts.Add(RunEndOf(body));
    } else if (event == "left") {
        // A run still going (its result comes before "left") keeps its place until its result.
        m_present.erase(Key(body));
        m_outside.erase(Key(body));
    }
    return !(m_counts == countsBefore) || sizes() != before;
}

std::string StationTally::Text() const {
    std::string text;
    if (m_update) text += std::to_string(m_counts.updated) + " updated, ";
    text += std::to_string(m_counts.upToDate) + " up to date, ";
    if (!m_update) text += std::to_string(m_counts.needsUpdate) + " need an update, ";
    text += std::to_string(m_counts.failed) + " failed";
    if (m_counts.stopped > 0) text += ", " + std::to_string(m_counts.stopped) + " stopped";
    text += ", " + std::to_string(m_running.size()) + " in progress";
    return text;
}

}  // namespace zel::metrics
