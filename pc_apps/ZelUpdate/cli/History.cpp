#include "cli/History.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/CliOutput.h"
#include "cli/JsonCells.h"
#include "content/Contents.h"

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

// An optional text: a string, or nothing (null, absent, another type: a line written before
// the field existed, or edited).
void ReadOptionalText(const Json& object, const char* name, std::string& into) {
    if (!ReadText(object, name, into)) into.clear();
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

std::string CellsText(const VersionCells& cells) {
    return Printable(cells[0]) + ", " + Printable(cells[1]) + ", " + Printable(cells[2]);
}

std::string Seconds(long long millis) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%01lld s", millis / 1000, millis % 1000 / 100);
    return text;
}

// The number `digits` holds, all of them digits; nullopt otherwise.
std::optional<int> Digits(std::string_view digits) {
    int value = 0;
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The text cell of a CSV row: the guard against formulas, then RFC 4180's quoting.
std::string CsvText(std::string_view text) {
    std::string cell;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell = "'";
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

const std::vector<std::string_view> kHistoryOutcomes = {
    "read",          "up-to-date",   "updated",    "verification-failed", "not-confirmed", "no-programmer",
    "busy",          "readback-error", "update-error", "unexpected",        "stopped",       "wrong-programmer",
};

std::optional<UtcPeriod> ParseUtcPeriod(std::string_view text) {
    using namespace std::chrono;
    // The date: YYYY-MM-DD.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = Digits(text.substr(0, 4));
    const auto m = Digits(text.substr(5, 2));
    const auto d = Digits(text.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    long long start = duration_cast<milliseconds>(sys_days{date}.time_since_epoch()).count();
    if (text.size() == 10) return UtcPeriod{start, start + 86'400'000};

    // The time: Thh:mm, Thh:mm:ss or Thh:mm:ss.s to .sss, then the zone.
    if (text[10] != 'T' && text[10] != 't') return std::nullopt;
    std::string_view rest = text.substr(11);
    if (rest.size() < 5 || rest[2] != ':') return std::nullopt;
    const auto hours = Digits(rest.substr(0, 2));
    const auto minutes = Digits(rest.substr(3, 2));
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    start += (*hours * 60LL + *minutes) * 60'000;
    long long length = 60'000;
    rest.remove_prefix(5);
    if (!rest.empty() && rest.front() == ':') {
        const auto seconds = rest.size() >= 3 ? Digits(rest.substr(1, 2)) : std::nullopt;
        if (!seconds || *seconds > 59) return std::nullopt;
        start += *seconds * 1000LL;
        length = 1000;
        rest.remove_prefix(3);
        if (!rest.empty() && rest.front() == '.') {
            const std::size_t count = std::min(rest.find_first_not_of("0123456789", 1), rest.size()) - 1;
            const auto fraction = count >= 1 && count <= 3 ? Digits(rest.substr(1, count)) : std::nullopt;
            if (!fraction) return std::nullopt;
            length = count == 1 ? 100 : count == 2 ? 10 : 1;
            start += *fraction * length;
            rest.remove_prefix(1 + count);
        }
    }
    if (rest == "Z" || rest == "z" || rest.empty()) return UtcPeriod{start, start + length};
    // An offset from UTC: the local time is that much ahead of UTC (behind, with '-').
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') return std::nullopt;
    const auto offsetHours = Digits(rest.substr(1, 2));
    const auto offsetMinutes = Digits(rest.substr(4, 2));
    if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    const long long offset = (*offsetHours * 60LL + *offsetMinutes) * 60'000 * (rest[0] == '-' ? -1 : 1);
    return UtcPeriod{start - offset, start - offset + length};
}

std::optional<HistoryQuery> HistoryQueryOf(const CliOptions& options, std::string& error) {
    HistoryQuery query;
    query.form = options.csv ? HistoryQuery::Form::Csv : options.json ? HistoryQuery::Form::Json : HistoryQuery::Form::Table;
    query.device = options.device;
    constexpr const char* kForms =
        " needs a date (YYYY-MM-DD) or a date and time (YYYY-MM-DDThh:mm[:ss[.sss]], UTC, or with Z or +hh:mm/-hh:mm)";
    std::optional<UtcPeriod> since, until;
    if (options.since && !(since = ParseUtcPeriod(*options.since))) {
        error = "--since" + std::string(kForms);
        return std::nullopt;
    }
    if (options.until && !(until = ParseUtcPeriod(*options.until))) {
        error = "--until" + std::string(kForms);
        return std::nullopt;
    }
    // Both bounds take in the whole period they name: --until 2026-12-17 keeps that day's runs.
    if (since) query.sinceMs = since->startMs;
    if (until) query.untilMs = until->endMs;
    if (since && until && since->startMs >= until->endMs) {
        error = "--since " + Printable(*options.since) + " is after --until " + Printable(*options.until);
        return std::nullopt;
    }
    if (options.outcome) {
        std::string_view names = *options.outcome;
        for (;;) {
            const std::size_t comma = names.find(',');
            const std::string_view name = names.substr(0, comma);
            if (std::find(kHistoryOutcomes.begin(), kHistoryOutcomes.end(), name) == kHistoryOutcomes.end()) {
                error = "--outcome takes ";
                for (const std::string_view known : kHistoryOutcomes)
                    error += std::string(known) + (known == kHistoryOutcomes.back() ? "" : ", ");
                error += name.empty() ? " (an empty name given)" : "; not " + Printable(name);
                return std::nullopt;
            }
            query.outcomes.emplace_back(name);
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 1);
        }
    }
    return query;
}

namespace {

// Whether the query keeps `entry`. A run whose time is not a time (an edited line) is in no
// period.
bool Kept(const HistoryQuery& query, const HistoryEntry& entry) {
    if (query.device && !EntryNamed(entry, *query.device)) return false;
    if (!query.outcomes.empty() &&
        std::find(query.outcomes.begin(), query.outcomes.end(), entry.outcome) == query.outcomes.end())
        return false;
    if (query.sinceMs || query.untilMs) {
        const std::optional<UtcPeriod> time = ParseUtcPeriod(entry.time);
        if (!time) return false;
        if (query.sinceMs && time->startMs < *query.sinceMs) return false;
        if (query.untilMs && time->startMs >= *query.untilMs) return false;
    }
    return true;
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
    entry.bay = programmer.bay;
    entry.imagesSha256 = CarriedImagesSha256();
    entry.contentsSha256 = result.contentsSha256;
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
    object["station"] = TextOrNull(entry.station);
    object["bay"] = TextOrNull(entry.bay);
    object["software"] = TextOrNull(entry.software);
    object["imagesSha256"] = TextOrNull(entry.imagesSha256);
    object["contentsSha256"] = TextOrNull(entry.contentsSha256);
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
    // Optional: not in the lines of older versions.
    for (const auto& [name, into] : {std::pair{"station", &entry.station}, std::pair{"bay", &entry.bay},
                                     std::pair{"software", &entry.software}, std::pair{"imagesSha256", &entry.imagesSha256},
                                     std::pair{"contentsSha256", &entry.contentsSha256},
                                     std::pair{"lastPhase", &entry.lastPhase}})
        ReadOptionalText(object, name, *into);
    return entry;
}

std::string CsvRow(const HistoryEntry* entry) {
    if (entry == nullptr)
        return "time,id,serialNumber,portPath,node,firmware,before.charger,before.display,before.programmer,"
               "after.charger,after.display,after.programmer,outcome,exitCode,durationMs,station,bay,software,"
               "imagesSha256,contentsSha256,lastPhase\r\n";
    std::string row;
    const auto text = [&row](std::string_view cell) { row += CsvText(cell) + ','; };
    for (const std::string* cell : {&entry->time, &entry->id, &entry->serialNumber, &entry->portPath, &entry->node,
                                    &entry->firmware})
        text(*cell);
    for (const std::string& cell : entry->before) text(cell);
    for (const std::string& cell : entry->after) text(cell);
    text(entry->outcome);
    row += std::to_string(entry->exitCode) + ',' + std::to_string(entry->durationMs) + ',';
    for (const std::string* cell : {&entry->station, &entry->bay, &entry->software, &entry->imagesSha256,
                                    &entry->contentsSha256, &entry->lastPhase})
        text(*cell);
    row.back() = '\r';
    return row + '\n';
}

ExitCode ShowHistory(HistoryStore& store, const HistoryQuery& query, std::ostream& out, std::ostream& err) {
    using Form = HistoryQuery::Form;
    std::size_t malformed = 0;
    std::size_t shown = 0;
    if (query.form == Form::Csv) out << CsvRow(nullptr);  // a header row, even above no runs
    // Line by line: the file may be large, and is never held whole.
    const auto show = [&](std::optional<std::string_view> line) {
        const std::optional<HistoryEntry> entry = line ? ParseHistoryLine(*line) : std::nullopt;
        if (!entry) {
            malformed += !line || !line->empty();  // too long, or not a run; empty lines are no harm
            return;
        }
        if (!Kept(query, *entry)) return;
        ++shown;
        switch (query.form) {
        case Form::Json:
            out << *line << '\n';
            return;
        case Form::Csv:
            out << CsvRow(&*entry);
            return;
        case Form::Table:
            break;
        }
        // The file is anybody's to edit: every text goes out printable. A worker that died has
        // the last phase it told beside its outcome; a run at a bay has the bay last.
        out << Printable(entry->time) << '\t' << Printable(entry->id) << '\t' << Printable(entry->outcome);
        if (!entry->lastPhase.empty()) out << " (worker died while " << Printable(entry->lastPhase) << ')';
        out << '\t' << entry->exitCode << '\t' << Seconds(entry->durationMs) << '\t' << CellsText(entry->before)
            << '\t' << CellsText(entry->after);
        if (!entry->bay.empty()) out << '\t' << Printable(entry->bay);
        out << '\n';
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
    if (shown == 0) {
        const bool filtered = query.sinceMs || query.untilMs || !query.outcomes.empty();
        err << "zelupdate-cli: no runs in the history" << (query.device ? " for " + Printable(*query.device) : std::string())
            << (filtered ? " that match" : "") << '\n';
    }
    return ExitCode::Success;
}

HistoryRecorder::HistoryRecorder(HistoryStore* store, std::function<WallTime()> wallClock, std::ostream& err,
                                 HistoryOrigin origin)
    : m_store(store), m_wallClock(std::move(wallClock)), m_err(err), m_origin(std::move(origin)) {}

void HistoryRecorder::Record(const Programmer& programmer, const DeviceResult& result, const std::string& lastPhase) {
    if (m_store == nullptr) return;
    HistoryEntry entry = EntryOf(programmer, result, m_wallClock(), result.duration);
    entry.lastPhase = lastPhase;
    entry.station = m_origin.station;
    entry.software = m_origin.software;
    std::string error;
    if (m_store->Append(HistoryLine(entry), error)) return;
    if (error == m_lastError) return;  // said once is enough for a run of --all
    m_lastError = error;
    m_err << "zelupdate-cli: warning: history not written: " << error << '\n';
}

}  // namespace zel::cli
