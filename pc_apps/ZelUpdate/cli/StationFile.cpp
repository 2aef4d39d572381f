// The station file, read with toml++ (header-only: compiled into this file alone).
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "cli/StationFile.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "station/ServeAddress.h"

namespace zel::cli {

namespace {

// A reader of one key: false with `error` when its value is not what the key takes.
using KeyReader = std::function<bool(const toml::node& value, StationFile& file, std::string& error)>;

// Accepts only a TOML string that is not empty; value_exact converts nothing, so 3 or true fails
// with `what`. On failure `into` is left as it was.
bool Text(const toml::node& value, std::optional<std::string>& into, std::string& error, const char* what) {
    const std::optional<std::string> text = value.value_exact<std::string>();
    if (!text || text->empty()) {
        error = what;
        return false;
    }
    into = *text;
    return true;
}

// Only a TOML boolean passes; 1 or "true" is rejected.
bool Flag(const toml::node& value, std::optional<bool>& into, std::string& error) {
    if (!value.is_boolean()) {
        error = "must be true or false";
        return false;
    }
    into = *value.value<bool>();
    return true;
}

// Joins name and port as "NAME=PORT" and hands the text to ParseBay, so a file's bay obeys the
// same rules as --bay; e.g. "A1" and "usb-1.1" become "A1=usb-1.1". A '=' in the name is refused
// first, since the joined text would split at the wrong place.
std::optional<station::Bay> BayOf(const toml::node& name, const toml::node& port, std::string& error,
                                   const std::string& key) {
    const std::optional<std::string> nameText = name.value_exact<std::string>();
    const std::optional<std::string> portText = port.value_exact<std::string>();
    if (!nameText || !portText) {
        error = "a bay is a name and a USB port path, both texts";
        return std::nullopt;
    }
    std::string bayError;
    std::optional<station::Bay> bay;
    if (nameText->find('=') != std::string::npos)
        bayError = "a bay's name has no '='";
    else
        bay = ParseBay(*nameText + "=" + *portText, bayError);
    // Only the table form passes a key, so only its errors name the bay; the array form's errors
    // carry just the reason.
    if (!bay) error = (key.empty() ? std::string() : "bay \"" + key + "\": ") + bayError;
    return bay;
}

// `line`: the key's line; a bay that is wrong puts its own there.
bool Bays(const toml::node& value, StationFile& file, std::string& error, std::size_t& line) {
    // Bays are gathered apart and stored only once all of them pass, so a failure leaves file.bays
    // unset.
    std::vector<station::Bay> bays;
    if (const toml::table* table = value.as_table()) {
        // toml++ keeps a table's keys sorted: the bays go in the file's order.
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        for (const auto& [key, port] : *table) entries.emplace_back(&key, &port);
        // Orders the keys by where they stand in the file: first by line, then by column within a
        // line.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const toml::source_position& x = a.first->source().begin;
            const toml::source_position& y = b.first->source().begin;
            return x.line != y.line ? x.line < y.line : x.column < y.column;
        });
        for (const auto& [key, port] : entries) {
            line = key->source().begin.line;
            // The key's text is wrapped as a string node, so BayOf reads both forms the same way.
            const toml::value<std::string> name(std::string(key->str()));
            std::optional<station::Bay> bay = BayOf(name, *port, error, std::string(key->str()));
            if (!bay) return false;
            bays.push_back(std::move(*bay));
        }
    } else if (const toml::array* array = value.as_array()) {
        for (const toml::node& entry : *array) {
            line = entry.source().begin.line;
            const toml::table* pair = entry.as_table();
            // Each array entry must be a table of exactly name and port; a third key or a missing
            // one fails.
            if (pair == nullptr || pair->size() != 2 || !pair->contains("name") || !pair->contains("port")) {
                error = "must be a table of NAME = \"PORT\", or an array of {name = \"...\", port = \"...\"}";
                return false;
            }
            std::optional<station::Bay> bay = BayOf(*pair->get("name"), *pair->get("port"), error, {});
            if (!bay) return false;
            bays.push_back(std::move(*bay));
        }
    } else {
        error = "must be a table of NAME = \"PORT\", or an array of {name = \"...\", port = \"...\"}";
        return false;
    }
    // The checks across the whole list run after every bay has parsed; no single entry is at
    // fault, so the error points at the "bays" key's own line.
    if (const std::string wrong = BaysError(bays); !wrong.empty()) {
        line = value.source().begin.line;
        error = wrong;
        return false;
    }
    file.bays = std::move(bays);
    return true;
}

// Built once on first use; std::less<> lets find take key.str() directly without building a
// std::string.
const std::map<std::string, KeyReader, std::less<>>& Readers() {
    static const std::map<std::string, KeyReader, std::less<>> readers = {
        {"update", [](const toml::node& v, StationFile& f, std::string& e) { return Flag(v, f.update, e); }},
        {"yes", [](const toml::node& v, StationFile& f, std::string& e) { return Flag(v, f.yes, e); }},
        {"no-history", [](const toml::node& v, StationFile& f, std::string& e) { return Flag(v, f.noHistory, e); }},
        {"jobs",
         [](const toml::node& v, StationFile& f, std::string& e) {
             const std::optional<std::int64_t> jobs = v.value_exact<std::int64_t>();
             // Only a whole number from 1 to 0xFFFF passes; 0, 70000 or 4.0 fail.
             if (!jobs || *jobs < 1 || *jobs > 0xFFFF) {
                 e = "must be a number of programmers, 1 or more";
                 return false;
             }
             f.jobs = static_cast<unsigned>(*jobs);
             return true;
         }},
        {"port",
         [](const toml::node& v, StationFile& f, std::string& e) {
             std::vector<std::string> ports;
             if (const std::optional<std::string> one = v.value_exact<std::string>()) {
                 ports.push_back(*one);
             } else if (const toml::array* array = v.as_array()) {
                 for (const toml::node& port : *array) {
                     const std::optional<std::string> text = port.value_exact<std::string>();
                     // A non-text element ends the loop early, so the size check below sees fewer
                     // ports than elements and clears them; e.g. ["a", 3] gives one port for two
                     // elements, and the key is refused.
                     if (!text) break;
                     ports.push_back(*text);
                 }
                 if (ports.size() != array->size()) ports.clear();
             }
             // An empty array, a value of another type or any empty text leaves nothing acceptable
             // and fails here.
             if (ports.empty() || std::any_of(ports.begin(), ports.end(), [](const std::string& p) { return p.empty(); })) {
                 e = "must be a USB port path, or an array of them";
                 return false;
             }
             f.ports = std::move(ports);
             return true;
         }},
        {"serial-prefix",
         [](const toml::node& v, StationFile& f, std::string& e) {
             return Text(v, f.serialPrefix, e, "must be the start of a serial number, a text");
         }},
        {"history",
         [](const toml::node& v, StationFile& f, std::string& e) { return Text(v, f.history, e, "must be a file's path"); }},
        {"metrics-file",
         [](const toml::node& v, StationFile& f, std::string& e) {
             return Text(v, f.metricsFile, e, "must be a file's path");
         }},
        {"station-name",
         [](const toml::node& v, StationFile& f, std::string& e) {
             // The short-circuit only dereferences stationName after Text has set it; either
             // failure ends with this broader message.
             if (!Text(v, f.stationName, e, "must be a name, a text") || !IsPrintableName(*f.stationName)) {
                 e = "must be a name that prints as it is (no control characters or backslashes)";
                 return false;
             }
             return true;
         }},
        {"serve",
         [](const toml::node& v, StationFile& f, std::string& e) {
             // As above: the text must first be set, then parse as a serve address; both failures
             // give the same message.
             if (!Text(v, f.serve, e, "must be [ADDR:]PORT, a text") || !station::ParseServeAddress(*f.serve)) {
                 e = "must be [ADDR:]PORT (PORT 1 to 65535; ADDR an IPv4 address, [IPv6] or a host name)";
                 return false;
             }
             return true;
         }},
    };
    return readers;
}

}  // namespace

std::optional<StationFile> ParseStationFile(std::string_view text, const std::string& name, std::string& error) {
    toml::table table;
    try {
        // toml++ reports a syntax error by throwing parse_error; it becomes "NAME:LINE:
        // description".
        table = toml::parse(text, name);
    } catch (const toml::parse_error& failed) {
        error = name + ":" + std::to_string(failed.source().begin.line) + ": " + std::string(failed.description());
        return std::nullopt;
    }
    StationFile file;
    // Keys are visited in the table's own order, and the first wrong one ends the parse with its
    // line.
    for (const auto& [key, value] : table) {
        std::size_t line = key.source().begin.line;
        const auto where = [&] { return name + ":" + std::to_string(line) + ": "; };
        std::string wrong;
        // "bays" is read outside the readers because its reader moves `line` to the bay entry that
        // is wrong.
        if (key.str() == "bays") {
            if (!Bays(value, file, wrong, line)) {
                error = where() + "\"bays\": " + wrong;
                return std::nullopt;
            }
            continue;
        }
        const auto reader = Readers().find(key.str());
        if (reader == Readers().end()) {
            error = where() + "unknown key \"" + std::string(key.str()) + "\"";
            return std::nullopt;
        }
        if (!reader->second(value, file, wrong)) {
            error = where() + "\"" + std::string(key.str()) + "\" " + wrong;
            return std::nullopt;
        }
    }
    // Checked after all keys, as either may come first; no-history = false together with history
    // is allowed.
    if (file.history && file.noHistory.value_or(false)) {
        error = name + ": \"history\" and \"no-history\" exclude each other";
        return std::nullopt;
    }
    return file;
}

// Fills options only where the command line left them unset: list takes bays, status and update
// also the station name and history, and watch every key; any other command takes nothing.
void ApplyStationFile(const StationFile& file, CliOptions& options) {
    const Command command = options.command;
    const bool watch = command == Command::Watch;
    const bool runs = watch || command == Command::Status || command == Command::Update;
    if (command != Command::List && !runs) return;
    // The command line's bays, ports and history replace the file's whole.
    if (options.bays.empty() && file.bays) options.bays = *file.bays;
    if (!runs) return;
    if (!options.stationName) options.stationName = file.stationName;
    // History and no-history are taken from the file as a pair only when the command line gave
    // neither, so a --no-history is never undone by the file's history, nor the reverse.
    if (!options.historyFile && !options.noHistory) {
        options.historyFile = file.history;
        options.noHistory = file.noHistory.value_or(false);
    }
    if (!watch) return;
    // The file can turn update on but never off.
    options.update = options.update || file.update.value_or(false);
    // --yes belongs to an update: a file's yes does not make the station write.
    options.yes = options.yes || (options.update && file.yes.value_or(false));
    if (!options.jobs) options.jobs = file.jobs;
    if (options.ports.empty() && file.ports) options.ports = *file.ports;
    if (!options.serialPrefix) options.serialPrefix = file.serialPrefix;
    if (!options.serve) options.serve = file.serve;
    if (!options.metricsFile) options.metricsFile = file.metricsFile;
}

bool ApplyStationFile(CliOptions& options, std::string& error) {
    if (!options.config) return true;
    // Read as binary so the text reaches the parser unchanged; a file that cannot be opened leaves
    // `in` failed.
    std::ifstream in(*options.config, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        error = "cannot read the station file " + *options.config;
        return false;
    }
    // The file's path is the name errors begin with, e.g. "station.toml:3: ...".
    const std::optional<StationFile> file = ParseStationFile(text.str(), *options.config, error);
    if (!file) return false;
    ApplyStationFile(*file, options);
    return true;
}

}  // namespace zel::cli
