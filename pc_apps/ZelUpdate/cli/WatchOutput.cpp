// What the station prints (cli/Watch.h). For people: a line on stdout for each programmer's
// result, with the counts so far; the station's notices on stderr; on a terminal a table of the
// programmers connected, one row each ([bay,] id, port, phase, percent, time left, result),
// redrawn in place at the bottom of stderr with the counts under it. As JSON objects (the lines
// of --json, and the events the station's listeners take): the events of the runs as status and
// update --all make them, each with its programmer's id and bay, the station's own events
// (watching, queued, busy, not-a-bay, left, stopping), and a summary with the counts at the end.
#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Watch.h"
#include "cli/WorkerPool.h"

namespace zel::cli {

namespace {

// Rounds up to whole seconds, so a moment left never shows as "0:00": 61,001 ms gives (61001 +
// 999) / 1000 = 62 seconds, "1:02"; 1 ms gives "0:01"; 0 ms gives "0:00". Minutes are not capped:
// 3,600 s gives "60:00".
std::string MinutesSeconds(emu::Duration duration) {
    const long long seconds = (std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() + 999) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Where a programmer hangs: its USB port, else its node.
std::string Where(const Programmer& programmer) {
    // A programmer with no port path is shown by its node instead. Printable escapes either one,
    // so the text is fit for a line or a cell.
    return Printable(programmer.interface.portPath.empty() ? programmer.interface.path : programmer.interface.portPath);
}

// An update names "updated" and leaves out "need an update"; status does the reverse. "stopped"
// appears only when some run was stopped. For example, an update with 2 updated, 1 up to date and
// no failures gives "2 updated, 1 up to date, 0 failed".
std::string CountsText(const WatchCounts& counts, bool update) {
    std::string text;
    if (update) text += std::to_string(counts.updated) + " updated, ";
    text += std::to_string(counts.upToDate) + " up to date, ";
    if (!update) text += std::to_string(counts.needsUpdate) + " need an update, ";
    text += std::to_string(counts.failed) + " failed";
    if (counts.stopped > 0) text += ", " + std::to_string(counts.stopped) + " stopped";
    return text;
}

// With nothing running, the waiting clause is left out, leaving only "<signal> received: taking no
// further programmer".
std::string StoppingText(const std::string& signal, std::size_t running) {
    return signal + " received: taking no further programmer" +
           (running == 0 ? std::string() : "; waiting for the " + std::to_string(running) + " running to end");
}

// A cell of the table: at most `width` characters (bytes: the ids and ports are ASCII in
// practice; Printable has escaped anything else), cut with '~', padded with spaces.
std::string Cell(const std::string& text, std::size_t width) {
    // An overlong text keeps width - 1 bytes and ends in '~'. A 17-character id in a 15-wide cell
    // keeps 14 characters plus '~'. "ID" in a 4-wide cell becomes "ID  ".
    if (text.size() > width) return text.substr(0, width - 1) + "~";
    return text + std::string(width - text.size(), ' ');
}

// Keeps one Row per node, in the order the nodes were first reported. On a terminal it redraws
// them as a table below the lines it writes. Every line written to stdout or stderr first erases
// the table, then draws it again, so lines scroll above it.
class WatchTextReporter final : public WatchReporter {
public:
    WatchTextReporter(std::ostream& out, std::ostream& err, bool table, WatchWords words, TerminalColumns columns)
        : m_out(out), m_err(err), m_table(table), m_words(std::move(words)), m_drawn(err, std::move(columns)) {}

    // Sets the mode that CountsText follows and whether the table has a bay column. Both are read
    // by every later line and redraw, so this must come before any other call.
    void Watching(bool update) override {
        m_update = update;
        m_bays = !m_words.bays.empty();
        Notice(std::string("zelupdate-cli: watching for programmers to ") + (update ? "update" : "read") +
               "; " + m_words.stopWith + ": stop after the running ones");
    }
    // The whole row is replaced, so a programmer taken again, for example after being busy, loses
    // its old phase, percent and result. With a table, its "waiting" row says what the line would,
    // so no line is written.
    void Queued(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Row& row = Of(programmer);
        row = Row{BayOf(programmer), Printable(programmer.id), Where(programmer), "waiting", "", "", ""};
        if (!m_table) Notice(Name(programmer) + ": taken");
        SharedSerial(programmer, sharesSerialWith);
        Redraw();
    }
    // The busy notice is written on a terminal too. No Redraw is needed: Notice erases and draws
    // again, which shows the changed row.
    void Busy(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Row& row = Of(programmer);
        row = Row{BayOf(programmer), Printable(programmer.id), Where(programmer), "busy", "", "", ""};
        Notice(Name(programmer) + ": busy: another zelupdate run is using it; taken once it is free");
        SharedSerial(programmer, sharesSerialWith);
    }
    // "-" fills the bay cell, since this interface's port is no bay's.
    void NotABay(const Programmer& programmer) override {
        Row& row = Of(programmer);
        row = Row{"-", Printable(programmer.id), Where(programmer), "not a bay", "", "", ""};
        Notice(Name(programmer) + ": not a bay: left alone");
    }
    // The row goes by node. The same programmer plugged in again later starts a fresh row at the
    // end of the table.
    void Left(const Programmer& programmer) override {
        m_rows.erase(programmer.interface.path);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), programmer.interface.path), m_order.end());
        if (!m_table) Notice(Name(programmer) + ": unplugged");
        Redraw();
    }
    void Note(const std::string& text) override { Notice("zelupdate-cli: " + text); }
    // The table is erased and turned off for good, so each later Redraw and Draw returns at once.
    // From here on the workers' lines and the station's share stderr as plain lines.
    void Stopping(int signal, std::size_t running) override {
        Erase();
        m_table = false;  // from now on lines only
        Notice("zelupdate-cli: " + StoppingText(m_words.signalName(signal), running));
    }
    const WatchCounts& Counts() const override { return m_counts; }

    void List(const std::vector<Programmer>&, const std::vector<Programmer>&) override {}
    // Of creates the row if the programmer was never reported before.
    void Start(const Programmer& programmer) override {
        Row& row = Of(programmer);
        row.phase = "starting";
        Redraw();
    }
    // The percent is shown with a sign, such as "42%". A progress with no remaining time clears
    // the "left" cell.
    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        Row& row = Of(programmer);
        row.phase = PhaseName(progress.phase);
        row.percent = std::to_string(progress.percent) + "%";
        row.left = progress.remaining ? MinutesSeconds(*progress.remaining) : "";
        Redraw();
    }
    void OnStatus(const Programmer&, const std::string&) override {}
    // The warning a run ends with is in its result line.
    void OnWarning(const Programmer&, const std::string&) override {}
    // WatchCounts::Add skips busy results too, but this early return also keeps the row and the
    // stdout line untouched.
    void Result(const Programmer& programmer, const DeviceResult& result) override {
        // Its worker found it busy: not run on, so no result line; the busy notice follows.
        if (result.outcome == kBusyOutcome) return;
        m_counts.Add(result);
        Row& row = Of(programmer);
        row.phase = "done";
        row.left.clear();
        row.result = WatchOutcome(result, m_words.signalName);
        // Erased before writing to stdout, which may be the same terminal as the table on stderr.
        // Draw puts the table back below the new line.
        Erase();
        // For example: "<label> (<port>): up to date (exit code 0); 0 updated, 1 up to date, 0
        // failed".
        m_out << Name(programmer) << ": " << WatchOutcome(result, m_words.signalName) << " (exit code " << ToInt(result.code) << ")";
        if (!result.warning.empty()) m_out << ": " << Printable(result.warning);
        m_out << "; " << CountsText(m_counts, m_update) << '\n' << std::flush;
        Draw();
    }
    // An error goes to stderr alone, with no counts line. Without an error, one closing line on
    // stdout gives the runs, the counts and the exit code.
    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Erase();
        m_table = false;
        if (!error.empty()) m_err << "zelupdate-cli: " << error << '\n' << std::flush;
        if (error.empty())
            m_out << devices << " programmer run(s): " << CountsText(m_counts, m_update) << "; exit code " << ToInt(code)
                  << '\n'
                  << std::flush;
    }

private:
    // Fields are in the table's column order. Each is text already made printable, or empty for a
    // blank cell.
    struct Row {
        std::string bay, id, port, phase, percent, left, result;
    };

    static std::string Name(const Programmer& programmer) { return Label(programmer) + " (" + Where(programmer) + ")"; }
    static std::string BayOf(const Programmer& programmer) { return Printable(programmer.bay); }

    // A node not yet known gets a row of its bay, id and port with the other cells empty. It is
    // also appended to m_order, which fixes its place in the table.
    Row& Of(const Programmer& programmer) {
        const std::string& path = programmer.interface.path;
        auto [where, added] = m_rows.try_emplace(path);
        if (added) {
            where->second = Row{BayOf(programmer), Printable(programmer.id), Where(programmer), "", "", "", ""};
            m_order.push_back(path);
        }
        return where->second;
    }

    // Always said, on a terminal too: the two are told apart by their ports alone, and a
    // history or a --device by serial number names both.
    void SharedSerial(const Programmer& programmer, const Programmer* sharesSerialWith) {
        if (sharesSerialWith == nullptr) return;
        Notice(Name(programmer) + ": shares its serial number with " + Name(*sharesSerialWith) +
               ", connected too; the two are told apart by their ports");
    }

    // The table is erased first and drawn again after the line, so the notice stays in the
    // scrollback and the table remains at the bottom.
    void Notice(const std::string& text) {
        Erase();
        m_err << text << '\n';
        m_err.flush();
        Draw();
    }

    void Redraw() {
        if (!m_table) return;
        Erase();
        Draw();
    }

    void Erase() { m_drawn.Erase(); }

    // Each line is rebuilt from m_rows and handed to m_drawn, which holds what is on screen for
    // the next Erase.
    void Draw() {
        if (!m_table) return;
        const auto line = [&](const Row& row) {
            // At most 79 columns: whole on a terminal of 80; on a narrower one m_drawn cuts it.
            // With bays the bay comes first, and the port, which the bay names, gives way to it.
            std::string text = m_bays ? Cell(row.bay, 8) + ' ' : std::string();
            // Widths add up to 79 either way. With bays: 8+15+13+9+4+5+19 cells plus 6 spaces.
            // Without: 15+22+9+4+5+19 cells plus 5 spaces.
            text += Cell(row.id, 15) + ' ' + Cell(row.port, m_bays ? 13 : 22) + ' ' + Cell(row.phase, 9) + ' ' +
                    Cell(row.percent, 4) + ' ' + Cell(row.left, 5) + ' ' + Cell(row.result, 19);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            m_drawn.Add(text);
        };
        // The header goes through the same line function, so its "BAY" cell is dropped when m_bays
        // is false.
        line(Row{"BAY", "ID", "PORT", "PHASE", "%", "LEFT", "RESULT"});
        for (const std::string& path : m_order) line(m_rows.at(path));
        // The counts line always sits under the last row, so it is redrawn with every change.
        m_drawn.Add(CountsText(m_counts, m_update));
        m_err.flush();
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_table;
    WatchWords m_words;
    bool m_update = false;
    bool m_bays = false;  // the table has a column of bays
    WatchCounts m_counts;
    std::map<std::string, Row> m_rows;  // by node
    std::vector<std::string> m_order;   // nodes, as they came
    BottomLines m_drawn;                // the table's lines on the screen
};

using Json = nlohmann::ordered_json;

// The runs' events go to a JSON reporter writing to the same sink. The station's own events are
// built here, and the counts are kept apart from that reporter.
class WatchEventReporter final : public WatchReporter {
public:
    // m_runs is built from m_sink, which works because m_sink is declared, and so initialized,
    // before m_runs.
    WatchEventReporter(JsonSink sink, std::ostream* err, WatchWords words, station::StationSettings settings)
        : m_sink(std::move(sink)),
          m_err(err),
          m_runs(MakeJsonReporter(m_sink)),
          m_words(std::move(words)),
          m_settings(std::move(settings)) {}

    // The station's name, software and bays come from settings given at construction. Only the
    // update flag comes from the call. "bays" is an empty array when there are none.
    void Watching(bool update) override {
        Json object;
        object["event"] = "watching";
        object["update"] = update;
        object["station"] = m_settings.name;
        object["software"] = m_settings.software;
        object["bays"] = Json::array();
        for (const station::Bay& bay : m_settings.bays) object["bays"].push_back({{"name", bay.name}, {"port", bay.port}});
        m_sink(object);
    }
    // Only whether the serial is shared is told, not which programmer shares it.
    void Queued(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Json object = Identified("queued", programmer);
        object["sharedSerial"] = sharesSerialWith != nullptr;
        m_sink(object);
    }
    void Busy(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Json object = Identified("busy", programmer);
        object["sharedSerial"] = sharesSerialWith != nullptr;
        m_sink(object);
    }
    void NotABay(const Programmer& programmer) override {
        Json object = Identified("not-a-bay", programmer);
        // The key is removed rather than set to null, since this interface's port belongs to no
        // bay.
        object.erase("bay");
        m_sink(object);
    }
    void Left(const Programmer& programmer) override { m_sink(Identified("left", programmer)); }
    // With a null err, a notice goes nowhere.
    void Note(const std::string& text) override {
        if (m_err != nullptr) *m_err << "zelupdate-cli: " << text << '\n' << std::flush;
    }
    // A stop gives both a text notice and a "stopping" event carrying the signal's name.
    void Stopping(int signal, std::size_t running) override {
        Note(StoppingText(m_words.signalName(signal), running));
        Json object;
        object["event"] = "stopping";
        object["signal"] = m_words.signalName(signal);
        object["running"] = running;
        m_sink(object);
    }
    const WatchCounts& Counts() const override { return m_counts; }

    void List(const std::vector<Programmer>&, const std::vector<Programmer>&) override {}
    void Start(const Programmer& programmer) override { m_runs->Start(programmer); }
    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        m_runs->OnProgress(programmer, progress);
    }
    void OnStatus(const Programmer& programmer, const std::string& text) override { m_runs->OnStatus(programmer, text); }
    void OnWarning(const Programmer& programmer, const std::string& text) override {
        m_runs->OnWarning(programmer, text);
    }
    // Unlike the text reporter, a busy result still reaches m_runs. WatchCounts::Add leaves it out
    // of the counts.
    void Result(const Programmer& programmer, const DeviceResult& result) override {
        m_counts.Add(result);
        m_runs->Result(programmer, result);
    }
    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Json object;
        object["event"] = "summary";
        object["exitCode"] = ToInt(code);
        object["devices"] = devices;
        // A missing error is JSON null, not an empty string.
        object["error"] = error.empty() ? Json(nullptr) : Json(error);
        object["updated"] = m_counts.updated;
        object["upToDate"] = m_counts.upToDate;
        object["needsUpdate"] = m_counts.needsUpdate;
        object["failed"] = m_counts.failed;
        object["stopped"] = m_counts.stopped;
        m_sink(object);
    }

private:
    // Every per-programmer event carries id, bay (null when empty), serial number, port path and
    // node, in that key order.
    static Json Identified(const char* event, const Programmer& programmer) {
        Json object;
        object["event"] = event;
        object["id"] = programmer.id;
        object["bay"] = programmer.bay.empty() ? Json(nullptr) : Json(programmer.bay);
        object["serialNumber"] = programmer.interface.serialNumber;
        object["portPath"] = programmer.interface.portPath;
        object["node"] = programmer.interface.path;
        return object;
    }

    JsonSink m_sink;
    std::ostream* m_err;
    std::unique_ptr<Reporter> m_runs;
    WatchWords m_words;
    station::StationSettings m_settings;
    WatchCounts m_counts;
};

// Each call goes to the first reporter and then the second. Counts come from the first alone, even
// though both keep their own.
class WatchTeeReporter final : public WatchReporter {
public:
    WatchTeeReporter(std::unique_ptr<WatchReporter> first, std::unique_ptr<WatchReporter> second)
        : m_first(std::move(first)), m_second(std::move(second)) {}

    void Watching(bool update) override { Both([&](WatchReporter& r) { r.Watching(update); }); }
    void Queued(const Programmer& programmer, const Programmer* shares) override {
        Both([&](WatchReporter& r) { r.Queued(programmer, shares); });
    }
    void Busy(const Programmer& programmer, const Programmer* shares) override {
        Both([&](WatchReporter& r) { r.Busy(programmer, shares); });
    }
    void NotABay(const Programmer& programmer) override { Both([&](WatchReporter& r) { r.NotABay(programmer); }); }
    void Left(const Programmer& programmer) override { Both([&](WatchReporter& r) { r.Left(programmer); }); }
    void Note(const std::string& text) override { Both([&](WatchReporter& r) { r.Note(text); }); }
    void Stopping(int signal, std::size_t running) override {
        Both([&](WatchReporter& r) { r.Stopping(signal, running); });
    }
    const WatchCounts& Counts() const override { return m_first->Counts(); }
    void List(const std::vector<Programmer>& programmers, const std::vector<Programmer>& notABay) override {
        Both([&](WatchReporter& r) { r.List(programmers, notABay); });
    }
    void Start(const Programmer& programmer) override { Both([&](WatchReporter& r) { r.Start(programmer); }); }
    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        Both([&](WatchReporter& r) { r.OnProgress(programmer, progress); });
    }
    void OnStatus(const Programmer& programmer, const std::string& text) override {
        Both([&](WatchReporter& r) { r.OnStatus(programmer, text); });
    }
    void OnWarning(const Programmer& programmer, const std::string& text) override {
        Both([&](WatchReporter& r) { r.OnWarning(programmer, text); });
    }
    void Result(const Programmer& programmer, const DeviceResult& result) override {
        Both([&](WatchReporter& r) { r.Result(programmer, result); });
    }
    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Both([&](WatchReporter& r) { r.Summary(code, devices, error); });
    }

private:
    // The call reaches m_first before m_second, so, for example, a text table is updated before
    // the matching JSON event is sent.
    template <typename Call>
    void Both(const Call& call) {
        call(*m_first);
        call(*m_second);
    }

    std::unique_ptr<WatchReporter> m_first;
    std::unique_ptr<WatchReporter> m_second;
};

}  // namespace

// The table is drawn only when `table` is true. `columns` goes to the bottom-lines drawer, which
// cuts the lines to the terminal's width.
std::unique_ptr<WatchReporter> MakeWatchTextReporter(std::ostream& out, std::ostream& err, bool table,
                                                    WatchWords words, TerminalColumns columns) {
    return std::make_unique<WatchTextReporter>(out, err, table, std::move(words), std::move(columns));
}

// err may be null when another reporter already writes the notices.
std::unique_ptr<WatchReporter> MakeWatchEventReporter(JsonSink sink, std::ostream* err, WatchWords words,
                                                     station::StationSettings settings) {
    return std::make_unique<WatchEventReporter>(std::move(sink), err, std::move(words), std::move(settings));
}

// The tee owns both reporters. Which one comes first decides whose counts Counts returns.
std::unique_ptr<WatchReporter> MakeWatchTeeReporter(std::unique_ptr<WatchReporter> first,
                                                   std::unique_ptr<WatchReporter> second) {
    return std::make_unique<WatchTeeReporter>(std::move(first), std::move(second));
}

}  // namespace zel::cli
