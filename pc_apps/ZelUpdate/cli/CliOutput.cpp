/*
 * Turns a command's events into output for people or into JSON. The text reporter writes results
 * to `out` and progress, status lines and warnings to `err`: progress is either one bar line
 * overwritten in place or plain lines limited to one per phase step of ten percent. The JSON
 * reporter builds one ordered object per event and hands it to a sink; the stream-backed sink
 * dumps each object as a line and flushes it. BottomLines writes lines at a terminal's bottom,
 * cuts each to the terminal width and records the widths so Erase can move the cursor back up over
 * exactly those rows.
 */
#include "cli/CliOutput.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/CliOptions.h"
#include "cli/JsonCells.h"
#include "platform/PrintableText.h"

namespace zel::cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// duration_cast truncates, so 1999 ms gives 1999 and a sub-millisecond remainder is dropped.
long long Millis(emu::Duration duration) { return duration_cast<milliseconds>(duration).count(); }

std::string MinutesSeconds(emu::Duration duration) {
    // Rounds up to whole seconds so a last fraction never shows as zero: 1001 ms gives 2 s,
    // "0:02"; 0 ms stays "0:00".
    const long long seconds = (Millis(duration) + 999) / 1000;
    char text[32];
    // Minutes have no upper bound: 125 s prints "2:05", 3700 s prints "61:40".
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

void AddOutcome(std::string& outcomes, const Programmer& programmer, const DeviceResult& result) {
    // The ", " separator is added only when the list already holds an outcome.
    outcomes += (outcomes.empty() ? "" : ", ") + Printable(programmer.id) + ": " + result.outcome + " (exit code " +
                std::to_string(ToInt(result.code)) + ")";
}

std::string ProgressBar(const Progress& progress) {
    constexpr unsigned kWidth = 30;
    // The percent is clamped only for the bar's fill, so `filled` never exceeds the width; the
    // number printed after the bar is the unclamped value. Example: 37% gives 37*30/100 = 11 '#'
    // and 19 '.'.
    const unsigned filled = std::min(progress.percent, 100u) * kWidth / 100;
    std::string bar = std::string(PhaseName(progress.phase)) + " [" + std::string(filled, '#') +
                      std::string(kWidth - filled, '.') + "] " + std::to_string(progress.percent) + '%';
    if (progress.remaining) bar += "  " + MinutesSeconds(*progress.remaining) + " left";
    return bar;
}

namespace {

class TextReporter final : public Reporter {
public:
    TextReporter(std::ostream& out, std::ostream& err, bool bar) : m_out(out), m_err(err), m_bar(bar) {}

    void List(const std::vector<Programmer>& programmers, const std::vector<Programmer>& notABay) override {
        // With bays, the bay's name in a fourth field: the first three stay where scripts read them.
        for (const Programmer& programmer : programmers)
            m_out << Printable(programmer.id) << '\t' << Printable(programmer.interface.path) << '\t'
                  << (programmer.busy ? "(busy)" : Printable(programmer.firmware))
                  << (programmer.bay.empty() ? "" : "\t" + Printable(programmer.bay)) << '\n';
        for (const Programmer& other : notABay)
            m_out << Printable(other.id) << '\t' << Printable(other.interface.path) << "\t(not a bay)\n";
        // Goes to `err` only; any not-a-bay lines are still printed on `out` above it.
        if (programmers.empty()) m_err << "zelupdate-cli: no programmer found\n";
        // A note per serial number that several programmers present share, at its first.
        for (std::size_t i = 0; i < programmers.size(); ++i) {
            const std::string& serial = programmers[i].interface.serialNumber;
            // Skips programmers whose serial number is empty or unique.
            if (!SharesSerial(programmers, i)) continue;
            bool first = true;
            // Looks for an earlier programmer with the same serial number, so the note appears
            // once, at the first programmer that holds it.
            for (std::size_t j = 0; j < i && first; ++j) first = programmers[j].interface.serialNumber != serial;
            if (!first) continue;
            std::size_t sharing = 0;
            std::string nodes;
            for (const Programmer& other : programmers) {
                if (other.interface.serialNumber != serial) continue;
                ++sharing;
                nodes += (nodes.empty() ? "" : ", ") + Printable(other.interface.path);
            }
            // `sharing` counts the current programmer too, so it is at least 2 here.
            m_err << "zelupdate-cli: note: " << sharing << " programmers share the serial number " << Printable(serial)
                  << " (" << nodes << "): name each by its USB port path or node\n";
        }
    }

    void Start(const Programmer& programmer) override {
        m_err << Printable(programmer.id) << " (" << Printable(programmer.interface.path) << "), firmware "
              << Printable(programmer.firmware) << '\n';
        // Forgets the last phase so the new run's first progress line is printed in pipe mode.
        m_lastPhase.reset();
    }

    void OnProgress(const Programmer&, const Progress& progress) override {
        if (m_bar) {
            // "\r" returns to column 0 and ESC[K clears the rest of the line, so each bar
            // overwrites the previous one; no newline is written, which `m_barOpen` records for
            // CloseBar.
            m_err << "\r\x1b[K" << ProgressBar(progress);
            m_err.flush();
            m_barOpen = true;
            return;
        }
        // In a pipe: a line at the start of a phase and at every tenth.
        const unsigned tenth = progress.percent / 10;
        // Printed only when the phase changes or the percent reaches a new tenth: 0, 5 and 12
        // print 0 and 12. The first line of a run always prints, because `m_lastPhase` starts
        // empty.
        if (m_lastPhase == progress.phase && tenth == m_lastTenth) return;
        m_lastPhase = progress.phase;
        m_lastTenth = tenth;
        m_err << PhaseName(progress.phase) << ' ' << progress.percent << '%';
        if (progress.remaining) m_err << ", " << MinutesSeconds(*progress.remaining) << " left";
        m_err << '\n';
    }

    void OnStatus(const Programmer&, const std::string& text) override {
        CloseBar();
        // After a status line, the next progress line prints even if it falls in the same tenth as
        // the last one.
        m_lastPhase.reset();
        m_err << Printable(text) << '\n';
    }

    void OnWarning(const Programmer&, const std::string& text) override {
        CloseBar();
        m_err << "warning: " << Printable(text) << '\n';
    }

    void Result(const Programmer& programmer, const DeviceResult& result) override {
        // Ends any open bar line first so the result rows do not continue on it.
        CloseBar();
        m_out << "device:    " << Printable(programmer.id) << '\n';
        if (!programmer.bay.empty()) m_out << "bay:       " << Printable(programmer.bay) << '\n';
        m_out << "node:      " << Printable(programmer.interface.path) << '\n';
        m_out << "firmware:  " << Printable(programmer.firmware) << '\n';
        Row("current:   ", result.current);
        Row("latest:    ", result.latest);
        m_out << "status:    " << Printable(result.status) << '\n';
        if (!result.warning.empty()) m_out << "warning:   " << Printable(result.warning) << '\n';
        m_out << "outcome:   " << result.outcome << " (exit code " << ToInt(result.code) << ")\n";
    }

    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        CloseBar();
        if (!error.empty()) m_err << "zelupdate-cli: " << error << '\n';
        // The count line appears only for more than one programmer; an error is still printed for
        // zero or one.
        if (devices > 1) m_out << devices << " programmers, exit code " << ToInt(code) << '\n';
    }

private:
    // Cells 0, 1 and 2 are the charger, display and programmer versions, in that order.
    void Row(const char* label, const VersionCells& cells) {
        m_out << label << "charger " << Printable(cells[0]) << ", display " << Printable(cells[1])
              << ", programmer " << Printable(cells[2]) << '\n';
    }
    // Writes the newline once; later calls do nothing until another bar is drawn.
    void CloseBar() {
        if (!m_barOpen) return;
        m_err << '\n';
        m_barOpen = false;
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_bar;
    bool m_barOpen = false;
    // Empty means the next pipe-mode progress line is printed whatever its percent.
    std::optional<Phase> m_lastPhase;
    unsigned m_lastTenth = 0;
};

using Json = nlohmann::ordered_json;  // the fields in the order docs/cli.md lists them

// One JSON text. Strings go out as UTF-8 as they are (an id "QFP-é" reads back as "QFP-é");
// invalid UTF-8, which a firmware text or a serial number may hold, is replaced by U+FFFD, never
// passed on, so every line is valid JSON.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An empty text becomes JSON null rather than "".
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The fields that tell which programmer it is, after `id`; a worker's lines carry its identity's
// bytes too.
Json& AddIdentity(Json& object, const Programmer& programmer, bool workerIdentity = false) {
    object["serialNumber"] = programmer.interface.serialNumber;
    object["portPath"] = programmer.interface.portPath;
    object["node"] = programmer.interface.path;
    object["firmware"] = programmer.firmware;
    if (workerIdentity) object["identity"] = WorkerIdentityText(programmer.interface);
    return object;
}

Json DeviceEvent(const char* event, const Programmer& programmer) {
    Json object;
    object["event"] = event;
    object["id"] = programmer.id;
    object["bay"] = TextOrNull(programmer.bay);
    return object;
}

class JsonReporter final : public Reporter {
public:
    JsonReporter(JsonSink sink, bool workerIdentity) : m_sink(std::move(sink)), m_workerIdentity(workerIdentity) {}

    void List(const std::vector<Programmer>& programmers, const std::vector<Programmer>& notABay) override {
        // Programmers found at bays come first; each is flagged as sharing a serial number when
        // any other in the same list has it.
        Json list = Json::array();
        for (std::size_t i = 0; i < programmers.size(); ++i) {
            Json entry;
            entry["id"] = programmers[i].id;
            entry["bay"] = TextOrNull(programmers[i].bay);
            AddIdentity(entry, programmers[i])["busy"] = programmers[i].busy;
            entry["sharedSerial"] = SharesSerial(programmers, i);
            entry["notABay"] = false;
            list.push_back(std::move(entry));
        }
        for (const Programmer& other : notABay) {
            Json entry;
            entry["id"] = other.id;
            entry["bay"] = nullptr;
            // Not-a-bay entries get fixed values: bay null, busy false, sharedSerial false,
            // notABay true.
            AddIdentity(entry, other)["busy"] = false;
            entry["sharedSerial"] = false;
            entry["notABay"] = true;
            list.push_back(std::move(entry));
        }
        Json object;
        object["programmers"] = std::move(list);
        Line(object);
    }

    void Start(const Programmer& programmer) override {
        Json object = DeviceEvent("device", programmer);
        Line(AddIdentity(object, programmer, m_workerIdentity));
    }

    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        Json object = DeviceEvent("progress", programmer);
        object["node"] = programmer.interface.path;
        object["phase"] = PhaseName(progress.phase);
        object["percent"] = progress.percent;
        object["elapsedMs"] = Millis(progress.elapsed);
        // With no estimate yet, "remainingMs" is null rather than absent, so every progress object
        // has the same fields.
        object["remainingMs"] = progress.remaining ? Json(Millis(*progress.remaining)) : Json(nullptr);
        Line(object);
    }

    void OnStatus(const Programmer& programmer, const std::string& text) override { Text("status", programmer, text); }

    void OnWarning(const Programmer& programmer, const std::string& text) override { Text("warning", programmer, text); }

    void Result(const Programmer& programmer, const DeviceResult& result) override {
        Json object = DeviceEvent("result", programmer);
        AddIdentity(object, programmer, m_workerIdentity);
        object["outcome"] = result.outcome;
        object["exitCode"] = ToInt(result.code);
        object["status"] = result.status;
        object["current"] = CellsJson(result.current);
        object["latest"] = CellsJson(result.latest);
        object["updateEnabled"] = result.updateEnabled;
        object["warning"] = TextOrNull(result.warning);
        Line(object);
    }

    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Json object;
        object["event"] = "summary";
        object["exitCode"] = ToInt(code);
        object["devices"] = devices;
        object["error"] = TextOrNull(error);
        Line(object);
    }

private:
    void Text(const char* event, const Programmer& programmer, const std::string& text) {
        Json object = DeviceEvent(event, programmer);
        object["node"] = programmer.interface.path;
        object["text"] = text;
        Line(object);
    }
    // Every object goes through the sink; this reporter writes nothing itself.
    void Line(const Json& object) { m_sink(object); }

    JsonSink m_sink;
    bool m_workerIdentity;
};

}  // namespace

std::unique_ptr<Reporter> MakeTextReporter(std::ostream& out, std::ostream& err, bool bar) {
    return std::make_unique<TextReporter>(out, err, bar);
}

std::unique_ptr<Reporter> MakeJsonReporter(std::ostream& out, bool workerIdentity) {
    // The lambda keeps a reference to `out`, so the stream must outlive the reporter. The flush
    // after each line lets a reader see every event as it happens.
    return std::make_unique<JsonReporter>([&out](const Json& object) { out << Dump(object) << '\n' << std::flush; },
                                          workerIdentity);
}

std::unique_ptr<Reporter> MakeJsonReporter(JsonSink sink, bool workerIdentity) {
    return std::make_unique<JsonReporter>(std::move(sink), workerIdentity);
}

std::string JsonLine(const Json& object) { return Dump(object); }

std::string Label(const Programmer& programmer) {
    // With a bay, the bay's name comes first in brackets: "[A1] QFP-0001"; without one, only the
    // id.
    return programmer.bay.empty() ? Printable(programmer.id) : "[" + Printable(programmer.bay) + "] " + Printable(programmer.id);
}

bool SharesSerial(const std::vector<Programmer>& programmers, std::size_t index) {
    const std::string& serial = programmers[index].interface.serialNumber;
    // An empty serial number is never counted as shared, even when several programmers have one.
    if (serial.empty()) return false;
    for (std::size_t i = 0; i < programmers.size(); ++i)
        if (i != index && programmers[i].interface.serialNumber == serial) return true;
    return false;
}

std::string Printable(std::string_view text) { return platform::PrintableText(text); }

std::string JsonText(std::string_view text) {
    // Dumps and parses the text again, so invalid UTF-8 is replaced by U+FFFD exactly as it is in
    // the output lines.
    return nlohmann::json::parse(Dump(Json(std::string(text)))).get<std::string>();
}

namespace {

constexpr std::size_t kDefaultColumns = 80;

// The columns of one character starting at `text[at]`, counted conservatively, and its bytes.
std::pair<std::size_t, std::size_t> Character(std::string_view text, std::size_t at) {
    // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) counts as
    // a one-byte character, and every non-ASCII character counts as two columns.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {1, 1};
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    std::size_t taken = 1;  // a sequence cut short ends at the first byte that does not go on with it
    // A cut-short sequence such as E2 82 followed by 'A' is taken as two bytes, so 'A' starts the
    // next character.
    while (taken < length && at + taken < text.size() && (static_cast<unsigned char>(text[at + taken]) & 0xC0) == 0x80)
        ++taken;
    return {2, taken};
}

}  // namespace

std::size_t BottomLines::Columns() const {
    // A null callback and a 0 answer both give 80 columns.
    const std::size_t columns = m_columns ? m_columns() : 0;
    return columns == 0 ? kDefaultColumns : columns;
}

void BottomLines::Add(std::string_view line) {
    // The limit is set only on the first Add after an Erase, so every line of one drawing is cut
    // to the same limit. It is at least 1: 80 columns give 79, and 0 or 1 columns give 1.
    if (m_widths.empty()) m_limit = std::max<std::size_t>(Columns(), 2) - 1;  // a new drawing
    std::size_t width = 0;
    std::size_t fits = 0;  // the bytes that fit with room for '~' left
    std::size_t fitsWidth = 0;
    for (std::size_t at = 0; at < line.size();) {
        const auto [columns, bytes] = Character(line, at);
        // `fits` tracks the longest prefix that leaves one column for '~'. At limit 79, a
        // 100-character ASCII line keeps 78 bytes and then '~', for a width of 79.
        if (width + columns + 1 <= m_limit) {
            fits = at + bytes;
            fitsWidth = width + columns;
        }
        width += columns;
        at += bytes;
    }
    // A line within the limit is written whole, with no marker.
    if (width <= m_limit) {
        m_terminal << line << '\n';
    } else {
        m_terminal << line.substr(0, fits) << "~\n";
        // The recorded width includes the '~'.
        width = fitsWidth + 1;
    }
    m_widths.push_back(width);
}

void BottomLines::Erase() {
    if (m_widths.empty()) return;
    const std::size_t columns = Columns();
    std::size_t rows = 0;
    // Rows are counted at the width asked now. An empty line still takes one row, and a 79-column
    // line takes 2 rows at 40 columns.
    for (const std::size_t width : m_widths) rows += width == 0 ? 1 : (width + columns - 1) / columns;
    // ESC[nA moves the cursor up n rows, "\r" goes to column 0 and ESC[J clears from there to the
    // end of the screen.
    m_terminal << "\x1b[" << rows << "A\r\x1b[J";
    // Emptying the widths makes the next Add start a new drawing with a fresh limit.
    m_widths.clear();
}

}  // namespace zel::cli
