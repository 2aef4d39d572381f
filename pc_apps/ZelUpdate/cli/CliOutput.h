// What zelupdate-cli prints: for people (results on stdout; progress, status lines and
// warnings on stderr, as a bar on a terminal and as plain lines otherwise) or as JSON on stdout
// (docs/cli.md describes every field).
#pragma once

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

// `bar`: stderr is a terminal: progress as one line redrawn in place.
std::unique_ptr<Reporter> MakeTextReporter(std::ostream& out, std::ostream& err, bool bar);
std::unique_ptr<Reporter> MakeJsonReporter(std::ostream& out);

// A JSON string literal, quotes included. Bytes outside printable ASCII (firmware texts may
// hold any) become \u00XX escapes, read as Latin-1, so the output is always valid JSON.
std::string JsonString(std::string_view text);
// The same bytes for a terminal or a log: printable ASCII as it is, anything else as \xNN.
std::string Printable(std::string_view text);

}  // namespace zel::cli
