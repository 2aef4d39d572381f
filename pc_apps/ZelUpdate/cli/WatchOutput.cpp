// What the station prints (cli/Watch.h). For people: a line on stdout for each programmer's
// result, with the counts so far; the station's notices on stderr; on a terminal a table of the
// programmers connected, one row each (id, port, phase, percent, time left, result), redrawn in
// place at the bottom of stderr with the counts under it. As JSON: the events of the runs as
// status and update --all print them, each with its programmer's id, the station's own events
// (queued, busy, left), and a summary with the counts at the end.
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

std::string MinutesSeconds(emu::Duration duration) {
    const long long seconds = (std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() + 999) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

// Where a programmer hangs: its USB port, else its node.
std::string Where(const Programmer& programmer) {
    return Printable(programmer.interface.portPath.empty() ? programmer.interface.path : programmer.interface.portPath);
}

std::string CountsText(const WatchCounts& counts, bool update) {
    std::string text;
    if (update) text += std::to_string(counts.updated) + " updated, ";
    text += std::to_string(counts.upToDate) + " up to date, ";
    if (!update) text += std::to_string(counts.needsUpdate) + " need an update, ";
    text += std::to_string(counts.failed) + " failed";
    if (counts.stopped > 0) text += ", " + std::to_string(counts.stopped) + " stopped";
    return text;
}

std::string StoppingText(const std::string& signal, std::size_t running) {
    return signal + " received: taking no further programmer" +
           (running == 0 ? std::string() : "; waiting for the " + std::to_string(running) + " running to end");
}

// A cell of the table: at most `width` characters (bytes: the ids and ports are ASCII in
// practice; Printable has escaped anything else), cut with '~', padded with spaces.
std::string Cell(const std::string& text, std::size_t width) {
    if (text.size() > width) return text.substr(0, width - 1) + "~";
    return text + std::string(width - text.size(), ' ');
}

class WatchTextReporter final : public WatchReporter {
public:
    WatchTextReporter(std::ostream& out, std::ostream& err, bool table, WatchWords words, TerminalColumns columns)
        : m_out(out), m_err(err), m_table(table), m_words(std::move(words)), m_drawn(err, std::move(columns)) {}

    void Watching(bool update) override {
        m_update = update;
        Notice(std::string("zelupdate-cli: watching for programmers to ") + (update ? "update" : "read") +
               "; " + m_words.stopWith + ": stop after the running ones");
    }
    void Queued(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Row& row = Of(programmer);
        row = Row{Printable(programmer.id), Where(programmer), "waiting", "", "", ""};
        if (!m_table) Notice(Name(programmer) + ": taken");
        SharedSerial(programmer, sharesSerialWith);
        Redraw();
    }
    void Busy(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Row& row = Of(programmer);
        row = Row{Printable(programmer.id), Where(programmer), "busy", "", "", ""};
        Notice(Name(programmer) + ": busy: another zelupdate run is using it; taken once it is free");
        SharedSerial(programmer, sharesSerialWith);
    }
    void Left(const Programmer& programmer) override {
        m_rows.erase(programmer.interface.path);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), programmer.interface.path), m_order.end());
        if (!m_table) Notice(Name(programmer) + ": unplugged");
        Redraw();
    }
    void Note(const std::string& text) override { Notice("zelupdate-cli: " + text); }
    void Stopping(int signal, std::size_t running) override {
        Erase();
        m_table = false;  // from now on lines only
        Notice("zelupdate-cli: " + StoppingText(m_words.signalName(signal), running));
    }
    const WatchCounts& Counts() const override { return m_counts; }

    void List(const std::vector<Programmer>&) override {}
    void Start(const Programmer& programmer) override {
        Row& row = Of(programmer);
        row.phase = "starting";
        Redraw();
    }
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
    void Result(const Programmer& programmer, const DeviceResult& result) override {
        // Its worker found it busy: not run on, so no result line; the busy notice follows.
        if (result.outcome == kBusyOutcome) return;
        m_counts.Add(result);
        Row& row = Of(programmer);
        row.phase = "done";
        row.left.clear();
        row.result = WatchOutcome(result, m_words.signalName);
        Erase();
        m_out << Name(programmer) << ": " << WatchOutcome(result, m_words.signalName) << " (exit code " << ToInt(result.code) << ")";
        if (!result.warning.empty()) m_out << ": " << Printable(result.warning);
        m_out << "; " << CountsText(m_counts, m_update) << '\n' << std::flush;
        Draw();
    }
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
    struct Row {
        std::string id, port, phase, percent, left, result;
    };

    static std::string Name(const Programmer& programmer) {
        return Printable(programmer.id) + " (" + Where(programmer) + ")";
    }

    Row& Of(const Programmer& programmer) {
        const std::string& path = programmer.interface.path;
        auto [where, added] = m_rows.try_emplace(path);
        if (added) {
            where->second = Row{Printable(programmer.id), Where(programmer), "", "", "", ""};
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

    void Draw() {
        if (!m_table) return;
        const auto line = [&](const Row& row) {
            // At most 79 columns: whole on a terminal of 80; on a narrower one m_drawn cuts it.
            std::string text = Cell(row.id, 15) + ' ' + Cell(row.port, 22) + ' ' + Cell(row.phase, 9) + ' ' +
                               Cell(row.percent, 4) + ' ' + Cell(row.left, 5) + ' ' + Cell(row.result, 19);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            m_drawn.Add(text);
        };
        line(Row{"ID", "PORT", "PHASE", "%", "LEFT", "RESULT"});
        for (const std::string& path : m_order) line(m_rows.at(path));
        m_drawn.Add(CountsText(m_counts, m_update));
        m_err.flush();
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_table;
    WatchWords m_words;
    bool m_update = false;
    WatchCounts m_counts;
    std::map<std::string, Row> m_rows;  // by node
    std::vector<std::string> m_order;   // nodes, as they came
    BottomLines m_drawn;                // the table's lines on the screen
};

using Json = nlohmann::ordered_json;

class WatchJsonReporter final : public WatchReporter {
public:
    WatchJsonReporter(std::ostream& out, std::ostream& err, WatchWords words)
        : m_out(out), m_err(err), m_runs(MakeJsonReporter(out)), m_words(std::move(words)) {}

    void Watching(bool) override {}
    void Queued(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Json object = Identified("queued", programmer);
        object["sharedSerial"] = sharesSerialWith != nullptr;
        Line(object);
    }
    void Busy(const Programmer& programmer, const Programmer* sharesSerialWith) override {
        Json object = Identified("busy", programmer);
        object["sharedSerial"] = sharesSerialWith != nullptr;
        Line(object);
    }
    void Left(const Programmer& programmer) override { Line(Identified("left", programmer)); }
    void Note(const std::string& text) override { m_err << "zelupdate-cli: " << text << '\n' << std::flush; }
    void Stopping(int signal, std::size_t running) override {
        Note(StoppingText(m_words.signalName(signal), running));
    }
    const WatchCounts& Counts() const override { return m_counts; }

    void List(const std::vector<Programmer>&) override {}
    void Start(const Programmer& programmer) override { m_runs->Start(programmer); }
    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        m_runs->OnProgress(programmer, progress);
    }
    void OnStatus(const Programmer& programmer, const std::string& text) override { m_runs->OnStatus(programmer, text); }
    void OnWarning(const Programmer& programmer, const std::string& text) override {
        m_runs->OnWarning(programmer, text);
    }
    void Result(const Programmer& programmer, const DeviceResult& result) override {
        m_counts.Add(result);
        m_runs->Result(programmer, result);
    }
    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Json object;
        object["event"] = "summary";
        object["exitCode"] = ToInt(code);
        object["devices"] = devices;
        object["error"] = error.empty() ? Json(nullptr) : Json(error);
        object["updated"] = m_counts.updated;
        object["upToDate"] = m_counts.upToDate;
        object["needsUpdate"] = m_counts.needsUpdate;
        object["failed"] = m_counts.failed;
        object["stopped"] = m_counts.stopped;
        Line(object);
    }

private:
    static Json Identified(const char* event, const Programmer& programmer) {
        Json object;
        object["event"] = event;
        object["id"] = programmer.id;
        object["serialNumber"] = programmer.interface.serialNumber;
        object["portPath"] = programmer.interface.portPath;
        object["node"] = programmer.interface.path;
        return object;
    }
    // Invalid UTF-8 (a serial number may hold it) is replaced by U+FFFD, as in every JSON line.
    void Line(const Json& object) {
        m_out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }

    std::ostream& m_out;
    std::ostream& m_err;
    std::unique_ptr<Reporter> m_runs;
    WatchWords m_words;
    WatchCounts m_counts;
};

}  // namespace

std::unique_ptr<WatchReporter> MakeWatchTextReporter(std::ostream& out, std::ostream& err, bool table,
                                                    WatchWords words, TerminalColumns columns) {
    return std::make_unique<WatchTextReporter>(out, err, table, std::move(words), std::move(columns));
}

std::unique_ptr<WatchReporter> MakeWatchJsonReporter(std::ostream& out, std::ostream& err, WatchWords words) {
    return std::make_unique<WatchJsonReporter>(out, err, std::move(words));
}

}  // namespace zel::cli
