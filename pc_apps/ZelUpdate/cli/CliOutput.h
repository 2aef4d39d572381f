// What zelupdate-cli prints: for people (results on stdout; progress, status lines and
// warnings on stderr, as a bar on a terminal and as plain lines otherwise) or as JSON on stdout
// (docs/cli.md describes every field).
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/DeviceRun.h"
#include "cli/ExitCodes.h"
#include "cli/Programmers.h"

namespace zel::cli {

class Reporter : public RunListener {
public:
    virtual void List(const std::vector<Programmer>& programmers) = 0;
    // A run on `programmer` begins.
    virtual void Start(const Programmer& programmer) = 0;
    virtual void Result(const Programmer& programmer, const DeviceResult& result) = 0;
    // The end of a status or update command: its exit code, the programmers it ran on and, for
    // a command that ended before any run, why.
    virtual void Summary(ExitCode code, std::size_t devices, const std::string& error) = 0;
};

// Text for people on several programmers at once: each line on `out` and `err` starts with the
// programmer's id and ": "; with `bar` (stderr is a terminal) the progress is one line per
// running programmer at the bottom of stderr, redrawn in place.
std::unique_ptr<Reporter> MakeNamedTextReporter(std::ostream& out, std::ostream& err, bool bar);

// Adds "<id>: <outcome> (exit code N)" to a list of outcomes separated by ", " (what stderr
// says of the programmers when stdout could not be written).
void AddOutcome(std::string& outcomes, const Programmer& programmer, const DeviceResult& result);

// The progress as a bar: "sending [###########...................] 37%  0:02 left".
std::string ProgressBar(const Progress& progress);

// Lines kept at the bottom of a terminal and redrawn in place (the progress of several
// programmers, the station's table): written with the cursor below them, erased by going up
// over them. A line must not wrap, or the count of lines to go up over is wrong.
class BottomLines {
public:
    explicit BottomLines(std::ostream& terminal) : m_terminal(terminal) {}
    void Add(std::string_view line) {
        m_terminal << line << '\n';
        ++m_count;
    }
    void Erase() {
        if (m_count == 0) return;
        m_terminal << "\x1b[" << m_count << "A\r\x1b[J";
        m_count = 0;
    }

private:
    std::ostream& m_terminal;
    std::size_t m_count = 0;
};

// `bar`: stderr is a terminal: progress as one line redrawn in place.
std::unique_ptr<Reporter> MakeTextReporter(std::ostream& out, std::ostream& err, bool bar);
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
