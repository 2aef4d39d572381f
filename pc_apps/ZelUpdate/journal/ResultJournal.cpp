// ResultJournal: see the header.
#include "journal/ResultJournal.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/PrintableText.h"
#include "platform/TerminationSignals.h"

namespace zel::journal {

namespace {

struct OutcomeId {
    std::string_view outcome;
    std::string_view id;
};

// Made once with `systemd-id128 new`; never change one: collectors select by them.
constexpr std::array<OutcomeId, 14> kMessageIds{{
    {"read", "31265bfbcfa04afca99bf6e9fd920a06"},
    {"up-to-date", "bd7768701a1a4165a70cdc009c9321b0"},
    {"updated", "08ec0eb4ca24493c97bebabe933124c0"},
    {"not-confirmed", "aa7b013de35e4399b916b9d1150e3df4"},
    {"no-programmer", "6eb5280836e04c9b82cbc3694da6d024"},
    {"busy", "75a788fe93ec44bd9fcbcf316abb3d64"},
    {"readback-error", "8ce4558a072544c6910f674ccd7017de"},
    {"update-error", "7ce35b1686b04509a6cf8b027d932a67"},
    {"verification-failed", "1102b8d10a884be5906f4af693546e80"},
    {"unexpected", "5393c0be2d9847429e55a92dc49270b2"},
    {"wrong-programmer", "ec90e9b775994171aee1107a8a815cb7"},
    {"stopped", "71811d84d168438183fe1f4bf4cccf16"},
    {"summary", "1ed148309cb44473b416017f917bddf3"},
    {"", "a5a65d7390b74cdead9a3f51829b1d35"},  // any other outcome
}};

std::string Number(const station::Json& body, const char* name) {
    const auto field = body.find(name);
    return field != body.end() && field->is_number_integer() ? std::to_string(field->get<long long>()) : "";
}

// The outcome in the station's words, as its result lines say it.
std::string Words(const station::Json& result) {
    switch (metrics::RunEndOf(result)) {
    case metrics::RunEnd::UpToDate: return "up to date";
    case metrics::RunEnd::NeedsUpdate: return "needs an update";
    case metrics::RunEnd::Stopped: {
        const auto code = result.find("exitCode");
        const int signal = code != result.end() && code->is_number_integer() ? code->get<int>() - 128 : 0;
        return "stopped by " + platform::TerminationSignalName(signal) + " before its run ended, nothing written";
    }
    default: return metrics::TextField(result, "outcome");
    }
}

const char* PriorityOf(metrics::RunEnd end) {
    switch (end) {
    case metrics::RunEnd::Failed: return "3";
    case metrics::RunEnd::Stopped: return "5";
    default: return "6";
    }
}

}  // namespace

std::string MessageIdOf(const std::string& outcome) {
    for (const OutcomeId& entry : kMessageIds)
        if (entry.outcome == outcome) return std::string(entry.id);
    return std::string(kMessageIds.back().id);
}

ResultJournal::ResultJournal(std::unique_ptr<platform::SystemJournal> journal, std::string station,
                             std::function<void(const std::string&)> warn)
    : m_journal(std::move(journal)), m_station(std::move(station)), m_warn(std::move(warn)) {}

void ResultJournal::Event(const station::StationEvent& event) {
    const station::Json& body = event.body;
    const std::string kind = metrics::TextField(body, "event");
    m_tally.Take(body);
    if (kind == "watching") {
        const std::string station = metrics::TextField(body, "station");
        if (!station.empty()) m_station = station;
        return;
    }
    if (kind == "summary") {
        if (const auto error = body.find("error"); error != body.end() && !error->is_null()) return;
        const std::string code = Number(body, "exitCode");
        // The counts as the station's summary line gives them, without the runs in progress.
        std::string counts = m_tally.Text();
        counts.erase(counts.rfind(", "));
        Send({{"MESSAGE", Number(body, "devices") + " programmer run(s): " + counts + "; exit code " + code},
              {"MESSAGE_ID", MessageIdOf("summary")},
              {"PRIORITY", "6"},
              {"ZELUPDATE_STATION", m_station},
              {"ZELUPDATE_EXIT_CODE", code}});
        return;
    }
    if (kind != "result") return;
    const metrics::RunEnd end = metrics::RunEndOf(body);
    if (end == metrics::RunEnd::NotARun) return;
    const std::string id = metrics::TextField(body, "id"), bay = metrics::TextField(body, "bay");
    const std::string port = metrics::TextField(body, "portPath"), node = metrics::TextField(body, "node");
    const std::string outcome = metrics::TextField(body, "outcome"), warning = metrics::TextField(body, "warning");
    const std::string code = Number(body, "exitCode");
    std::string line = platform::PrintableText(id) + " (" + platform::PrintableText(port.empty() ? node : port) + ")";
    if (!bay.empty()) line += " at bay " + platform::PrintableText(bay);
    line += ": " + Words(body) + " (exit code " + code + ")";
    if (!warning.empty()) line += ": " + platform::PrintableText(warning);
    std::string counts = m_tally.Text();
    counts.erase(counts.rfind(", "));  // the station's line has no runs in progress
    line += "; " + counts;
    std::vector<platform::JournalField> fields{{"MESSAGE", line},
                                               {"MESSAGE_ID", MessageIdOf(outcome)},
                                               {"PRIORITY", PriorityOf(end)},
                                               {"ZELUPDATE_ID", id},
                                               {"ZELUPDATE_BAY", bay},
                                               {"ZELUPDATE_OUTCOME", outcome},
                                               {"ZELUPDATE_EXIT_CODE", code},
                                               {"ZELUPDATE_SERIAL", metrics::TextField(body, "serialNumber")},
                                               {"ZELUPDATE_PORT", port},
                                               {"ZELUPDATE_NODE", node},
                                               {"ZELUPDATE_STATION", m_station}};
    if (!warning.empty()) fields.push_back({"ZELUPDATE_WARNING", warning});
    Send(fields);
}

void ResultJournal::Send(const std::vector<platform::JournalField>& fields) {
    const std::string error = m_journal->Send(fields);
    if (error.empty() || m_warned) return;
    m_warned = true;
    if (m_warn) m_warn("journal entry not written: " + error);
}

}  // namespace zel::journal
