#include "cli/History.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/CliOutput.h"
#include "cli/JsonCells.h"

namespace zel::cli {

namespace {

using Json = nlohmann::ordered_json;  // the fields in the order docs/cli.md lists them

bool ReadText(const Json& object, const char* name, std::string& into) {
    const auto field = object.find(name);
    if (field == object.end() || !field->is_string()) return false;
    into = field->get<std::string>();
    return true;
}

bool ReadCells(const Json& object, const char* name, VersionCells& into) {
    const auto field = object.find(name);
    if (field == object.end() || !field->is_object()) return false;
    for (std::size_t i = 0; i < into.size(); ++i)
        if (!ReadText(*field, kCellNames[i], into[i])) return false;
    return true;
}

template <typename Integer>
bool ReadInteger(const Json& object, const char* name, Integer& into) {
    const auto field = object.find(name);
    if (field == object.end() || !field->is_number_integer()) return false;
    into = field->get<Integer>();
    return true;
}

// The programmer `name` means, among the fields an entry keeps. The texts were kept as the JSON
// output shows them; a name given with invalid UTF-8 finds them as well.
bool EntryNamed(const HistoryEntry& entry, const std::string& name) {
    const auto names = [&](const std::string& field) {
        return NameMatches(field, name) || (!field.empty() && field == JsonText(name));
    };
    return names(entry.id) || names(entry.serialNumber) || names(entry.portPath) || names(entry.node);
}

std::string CellsText(const VersionCells& cells) {
    return Printable(cells[0]) + ", " + Printable(cells[1]) + ", " + Printable(cells[2]);
}

std::string Seconds(long long millis) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%01lld s", millis / 1000, millis % 1000 / 100);
    return text;
}

}  // namespace

std::string IsoUtc(WallTime time) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

HistoryEntry EntryOf(const Programmer& programmer, const DeviceResult& result, WallTime end, emu::Duration duration) {
    HistoryEntry entry;
    entry.time = IsoUtc(end);
    entry.id = programmer.id;
    entry.serialNumber = programmer.interface.serialNumber;
    entry.portPath = programmer.interface.portPath;
    entry.node = programmer.interface.path;
    entry.firmware = programmer.firmware;
    entry.before = result.before;
    entry.after = result.current;
    entry.outcome = result.outcome;
    entry.exitCode = ToInt(result.code);
    entry.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return entry;
}

std::string HistoryLine(const HistoryEntry& entry) {
    Json object;
    object["time"] = entry.time;
    object["id"] = entry.id;
    object["serialNumber"] = entry.serialNumber;
    object["portPath"] = entry.portPath;
    object["node"] = entry.node;
    object["firmware"] = entry.firmware;
    object["before"] = CellsJson(entry.before);
    object["after"] = CellsJson(entry.after);
    object["outcome"] = entry.outcome;
    object["exitCode"] = entry.exitCode;
    object["durationMs"] = entry.durationMs;
    if (!entry.lastPhase.empty()) object["lastPhase"] = entry.lastPhase;
    // One line whatever the texts hold: dump escapes newlines and controls, and replaces
    // invalid UTF-8 instead of throwing.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
    const Json object = Json::parse(line, nullptr, false);
    if (!object.is_object()) return std::nullopt;  // also what a parse error gives: discarded
    HistoryEntry entry;
    const bool complete = ReadText(object, "time", entry.time) && ReadText(object, "id", entry.id) &&
                          ReadText(object, "serialNumber", entry.serialNumber) &&
                          ReadText(object, "portPath", entry.portPath) && ReadText(object, "node", entry.node) &&
                          ReadText(object, "firmware", entry.firmware) && ReadCells(object, "before", entry.before) &&
                          ReadCells(object, "after", entry.after) && ReadText(object, "outcome", entry.outcome) &&
                          ReadInteger(object, "exitCode", entry.exitCode) &&
                          ReadInteger(object, "durationMs", entry.durationMs);
    if (!complete) return std::nullopt;
    ReadText(object, "lastPhase", entry.lastPhase);  // optional
    return entry;
}

ExitCode ShowHistory(HistoryStore& store, const std::optional<std::string>& device, bool json, std::ostream& out,
                     std::ostream& err) {
    std::size_t malformed = 0;
    std::size_t shown = 0;
    // Line by line: the file may be large, and is never held whole.
    const auto show = [&](std::optional<std::string_view> line) {
        const std::optional<HistoryEntry> entry = line ? ParseHistoryLine(*line) : std::nullopt;
        if (!entry) {
            malformed += !line || !line->empty();  // too long, or not a run; empty lines are no harm
            return;
        }
        if (device && !EntryNamed(*entry, *device)) return;
        ++shown;
        if (json) {
            out << *line << '\n';
            return;
        }
        // The file is anybody's to edit: every text goes out printable.
        out << Printable(entry->time) << '\t' << Printable(entry->id) << '\t' << Printable(entry->outcome) << '\t' << entry->exitCode << '\t'
            << Seconds(entry->durationMs) << '\t' << CellsText(entry->before) << '\t' << CellsText(entry->after) << '\n';
    };
    std::string error;
    const bool read = store.ForEachLine(show, error);
    out.flush();
    if (!read) {
        err << "zelupdate-cli: cannot read the history: " << error << '\n';
        return ExitCode::Unexpected;
    }
    if (malformed > 0)
        err << "zelupdate-cli: warning: skipped " << malformed << (malformed == 1 ? " line" : " lines")
            << " of the history that " << (malformed == 1 ? "is" : "are") << " not a run\n";
    if (shown == 0)
        err << "zelupdate-cli: no runs in the history" << (device ? " for " + Printable(*device) : std::string()) << '\n';
    return ExitCode::Success;
}

HistoryRecorder::HistoryRecorder(HistoryStore* store, std::function<WallTime()> wallClock, std::ostream& err)
    : m_store(store), m_wallClock(std::move(wallClock)), m_err(err) {}

void HistoryRecorder::Record(const Programmer& programmer, const DeviceResult& result, const std::string& lastPhase) {
    if (m_store == nullptr) return;
    HistoryEntry entry = EntryOf(programmer, result, m_wallClock(), result.duration);
    entry.lastPhase = lastPhase;
    std::string error;
    if (m_store->Append(HistoryLine(entry), error)) return;
    if (error == m_lastError) return;  // said once is enough for a run of --all
    m_lastError = error;
    m_err << "zelupdate-cli: warning: history not written: " << error << '\n';
}

}  // namespace zel::cli
