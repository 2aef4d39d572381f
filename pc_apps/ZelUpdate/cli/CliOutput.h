// What zelupdate-cli prints: for people (results on stdout; progress, status lines and
// warnings on stderr, as a bar on a terminal and as plain lines otherwise) or as JSON on stdout
// (docs/cli.md describes every field).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/DeviceRun.h"
#include "cli/ExitCodes.h"
#include "cli/Programmers.h"

namespace zel::cli {

// How wide a terminal is, in columns, asked whenever it matters (it may be resized meanwhile).
// Null, or 0 from it: 80.
using TerminalColumns = std::function<std::size_t()>;

class Reporter : public RunListener {
public:
    // `notABay`: with bays set, the interfaces at other ports, never opened (id and interface
    // only: whether each is a programmer is not known).
    virtual void List(const std::vector<Programmer>& programmers, const std::vector<Programmer>& notABay) = 0;
    // A run on `programmer` begins.
    virtual void Start(const Programmer& programmer) = 0;
    virtual void Result(const Programmer& programmer, const DeviceResult& result) = 0;
    // The end of a status or update command: its exit code, the programmers it ran on and, for
    // a command that ended before any run, why.
    virtual void Summary(ExitCode code, std::size_t devices, const std::string& error) = 0;
};

// Text for people on several programmers at once: each line on `out` and `err` starts with the
// programmer's id and ": "; with `bar` (stderr is a terminal, `columns` wide) the progress is
// one line per running programmer at the bottom of stderr, redrawn in place.
std::unique_ptr<Reporter> MakeNamedTextReporter(std::ostream& out, std::ostream& err, bool bar,
                                                TerminalColumns columns = nullptr);

// Adds "<id>: <outcome> (exit code N)" to a list of outcomes separated by ", " (what stderr
// says of the programmers when stdout could not be written).
void AddOutcome(std::string& outcomes, const Programmer& programmer, const DeviceResult& result);

// The progress as a bar: "sending [###########...................] 37%  0:02 left".
std::string ProgressBar(const Progress& progress);

// Lines kept at the bottom of a terminal and redrawn in place (the progress of several
// programmers, the station's table): written with the cursor below them, erased by going up
// over them. A line that wrapped would spoil the count of rows to go up over, so each line is
// cut to the terminal's width, asked at each drawing: to one column less than the width (a
// console that wraps as soon as the last column is written would add a row), its end replaced
// by '~'. Widths are counted conservatively: a character outside ASCII counts two columns (a
// CJK character or an emoji takes two, no character more; an accented letter, which takes one,
// is cut a little early), and a cut never falls inside a UTF-8 sequence. The lines are texts
// made printable (Printable): no controls, no escape sequences. Erasing asks the width again
// and goes up over the rows the lines take at that width: a terminal made narrower since the
// drawing that rewrapped its lines (most do) shows a line wider than it on several rows.
class BottomLines {
public:
    explicit BottomLines(std::ostream& terminal, TerminalColumns columns = nullptr)
        : m_terminal(terminal), m_columns(std::move(columns)) {}
    void Add(std::string_view line);
    void Erase();

private:
    std::size_t Columns() const;

    std::ostream& m_terminal;
    TerminalColumns m_columns;
    std::size_t m_limit = 0;            // the widest a line of this drawing may be
    std::vector<std::size_t> m_widths;  // the columns each line on the screen takes
};

// `bar`: stderr is a terminal: progress as one line redrawn in place.
std::unique_ptr<Reporter> MakeTextReporter(std::ostream& out, std::ostream& err, bool bar);
// Takes one JSON object of the output (an event, the list) as it is made.
using JsonSink = std::function<void(const nlohmann::ordered_json& object)>;
// A JSON object as a line of the output writes it: invalid UTF-8 replaced by U+FFFD.
std::string JsonLine(const nlohmann::ordered_json& object);
// The JSON reporter's objects, handed to `sink` rather than written.
std::unique_ptr<Reporter> MakeJsonReporter(JsonSink sink, bool workerIdentity = false);

// A programmer as the lines for people name it: its id, after its bay's name in brackets when
// it is at one: "[A1] QFP-0001".
std::string Label(const Programmer& programmer);

// `workerIdentity`: this process is a worker (--worker-identity): its device and result lines
// carry the programmer's identity as WorkerIdentityText writes it ("identity"), the bytes its
// parent compares with the ones it listed.
std::unique_ptr<Reporter> MakeJsonReporter(std::ostream& out, bool workerIdentity = false);

// Whether another of `programmers` has the same serial number as the one at `index` (an empty
// serial number is shared with nobody). Two such programmers differ by USB port and node only.
bool SharesSerial(const std::vector<Programmer>& programmers, std::size_t index);

// A text as it is printed for people: valid UTF-8 that a terminal shows as it is, every other
// byte (controls, invalid UTF-8) and the backslash as \xNN (platform/PrintableText.h).
std::string Printable(std::string_view text);
// A text as a reader of the JSON output gets it back: the same when it is valid UTF-8, each
// invalid sequence replaced by U+FFFD otherwise.
std::string JsonText(std::string_view text);

}  // namespace zel::cli
