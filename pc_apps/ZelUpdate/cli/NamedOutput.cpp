// The words of several programmers' runs at once (MakeNamedTextReporter): each programmer's
// events go through a text reporter of its own, as for a single run, and each line it writes is
// passed on with the programmer's id in front. On a terminal the progress is not written as
// lines: the running programmers keep one line each at the bottom of stderr, redrawn in place;
// whatever else is written (status lines, warnings, results) goes above them.
#include <map>
#include <sstream>
#include <utility>

#include "cli/CliOutput.h"

namespace zel::cli {

namespace {

class NamedTextReporter final : public Reporter {
public:
    NamedTextReporter(std::ostream& out, std::ostream& err, bool bar, TerminalColumns columns)
        : m_out(out), m_err(err), m_bar(bar), m_plain(MakeTextReporter(out, err, false)), m_drawn(err, std::move(columns)) {}

    void List(const std::vector<Programmer>& programmers, const std::vector<Programmer>& notABay) override {
        m_plain->List(programmers, notABay);
    }

    void Start(const Programmer& programmer) override {
        Entry& entry = Of(programmer);
        entry.row = "starting";
        entry.words->Start(programmer);
        PassOn(entry);
    }

    void OnProgress(const Programmer& programmer, const Progress& progress) override {
        Entry& entry = Of(programmer);
        if (!m_bar) {
            entry.words->OnProgress(programmer, progress);
            PassOn(entry);
            return;
        }
        entry.row = ProgressBar(progress);
        Erase();
        Draw();
    }

    void OnStatus(const Programmer& programmer, const std::string& text) override {
        Entry& entry = Of(programmer);
        entry.row = Printable(text);
        entry.words->OnStatus(programmer, text);
        PassOn(entry);
    }

    void OnWarning(const Programmer& programmer, const std::string& text) override {
        Entry& entry = Of(programmer);
        entry.row = "warning: " + Printable(text);
        entry.words->OnWarning(programmer, text);
        PassOn(entry);
    }

    void Result(const Programmer& programmer, const DeviceResult& result) override {
        Entry& entry = Of(programmer);
        entry.words->Result(programmer, result);
        entry.running = false;  // its line leaves the bottom of the screen
        PassOn(entry);
    }

    void Summary(ExitCode code, std::size_t devices, const std::string& error) override {
        Erase();
        m_plain->Summary(code, devices, error);
    }

private:
    struct Entry {
        std::string id;  // as it is printed, after its bay's name (Label)
        std::ostringstream out;
        std::ostringstream err;
        std::unique_ptr<Reporter> words;
        std::string row;  // its line at the bottom of a terminal
        bool running = true;
    };

    // Each programmer by its node: two programmers may share a serial number, never a node.
    Entry& Of(const Programmer& programmer) {
        auto [where, added] = m_entries.try_emplace(programmer.interface.path);
        Entry& entry = where->second;
        if (added) {
            entry.id = Label(programmer);
            entry.words = MakeTextReporter(entry.out, entry.err, false);
            m_order.push_back(&entry);
        }
        return entry;
    }

    // Writes the whole lines the programmer's reporter has written, each after the id.
    void PassOn(Entry& entry) {
        Erase();
        Lines(entry.id, entry.err, m_err);
        m_err.flush();
        Lines(entry.id, entry.out, m_out);
        m_out.flush();
        Draw();
    }

    static void Lines(const std::string& id, std::ostringstream& from, std::ostream& to) {
        const std::string text = from.str();
        std::size_t begin = 0;
        for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
            to << id << ": " << std::string_view(text).substr(begin, end + 1 - begin);
        from.str(text.substr(begin));
        from.seekp(0, std::ios::end);
    }

    // The running programmers' lines go from the screen (the cursor is below them).
    void Erase() { m_drawn.Erase(); }

    void Draw() {
        if (!m_bar) return;
        for (const Entry* entry : m_order) {
            if (!entry->running) continue;
            m_drawn.Add(entry->id + ": " + entry->row);
        }
        m_err.flush();
    }

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_bar;
    std::unique_ptr<Reporter> m_plain;  // the summary, and list
    std::map<std::string, Entry> m_entries;
    std::vector<Entry*> m_order;  // as they started
    BottomLines m_drawn;          // the running programmers' lines
};

}  // namespace

std::unique_ptr<Reporter> MakeNamedTextReporter(std::ostream& out, std::ostream& err, bool bar,
                                                TerminalColumns columns) {
    return std::make_unique<NamedTextReporter>(out, err, bar, std::move(columns));
}

}  // namespace zel::cli
