// The history of zelupdate-cli: one JSON line per run of the utility on a programmer, appended to
// a file that every run on the machine shares (docs/cli.md gives the format). This file holds
// the line format, the recording and the history command; where the lines are kept is the
// store's business (platform/HistoryStore.h: platform/linux/LinuxHistoryFile.h on Linux,
// memory in tests).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DeviceRun.h"
#include "cli/ExitCodes.h"
#include "cli/Programmers.h"
#include "emulator/Clock.h"
#include "platform/HistoryStore.h"

namespace zel::cli {

using platform::HistoryStore;

using WallTime = std::chrono::system_clock::time_point;

struct HistoryEntry {
    std::string time;  // UTC, ISO 8601, when the run ended: "2026-12-17T11:05:23.120Z"
    std::string id;
    std::string serialNumber;
    std::string portPath;
    std::string node;
    std::string firmware;
    VersionCells before;  // the current versions as the read-back found them
    VersionCells after;   // the current versions at the end
    std::string outcome;  // as DeviceResult::outcome
    int exitCode = 0;
    long long durationMs = 0;
    // Where and with what the run was made, for the audit. Empty: null in the line (and what a
    // line written before these fields existed reads as).
    std::string station;         // the station's name: --station-name, else the machine's name
    std::string bay;             // the bay of the programmer; empty: not at a bay
    std::string software;        // the version of zelupdate-cli that ran
    std::string imagesSha256;    // CarriedImagesSha256(): which images went in
    std::string contentsSha256;  // DeviceResult::contentsSha256: what the programmer held at the end
    // Only in the line a parent writes for a worker that ended without its result (a crash,
    // SIGKILL): the last phase it told ("starting", "reading", "sending", "verifying"). Empty:
    // none (the line has no such field).
    std::string lastPhase;
};

// What every line a command writes says of the command itself.
struct HistoryOrigin {
    std::string station;   // HistoryEntry::station
    std::string software;  // HistoryEntry::software
};

// A stretch of UTC time, in milliseconds since 1970: [startMs, endMs).
struct UtcPeriod {
    long long startMs = 0;
    long long endMs = 0;
};
// The period an ISO 8601 date or date-time names, as long as its last digit: "2026-12-17" the
// whole day, "2026-12-17T11:05" that minute, "...T11:05:23" that second, "...T11:05:23.1" or
// ".12" or ".120" that tenth, hundredth or millisecond. A date-time may end in "Z" or an offset
// "+hh:mm" / "-hh:mm" (the time is then turned into UTC); without either it is UTC. Nullopt for
// anything else (a date that does not exist, an hour past 23, a space for the "T").
std::optional<UtcPeriod> ParseUtcPeriod(std::string_view text);

// Every outcome a run can end with (DeviceResult::outcome), the names --outcome takes.
extern const std::vector<std::string_view> kHistoryOutcomes;

// What the history command shows, from its options.
struct HistoryQuery {
    enum class Form { Table, Json, Csv };
    Form form = Form::Table;
    std::optional<std::string> device;         // the runs of this programmer only (as --device)
    std::optional<long long> sinceMs;          // runs that ended at or after this time only
    std::optional<long long> untilMs;          // runs that ended before this time only
    std::vector<std::string> outcomes;         // runs with one of these outcomes only; empty: any
};
// The query the history options of `options` ask for; nullopt with `error` saying what is wrong
// with them (a date that is none, an outcome that is none, --since after --until).
std::optional<HistoryQuery> HistoryQueryOf(const CliOptions& options, std::string& error);

// "2026-12-17T11:05:23.120Z".
std::string IsoUtc(WallTime time);

// The entry for one run that ended at `end` after `duration` (its station and software left
// empty: the recorder's).
HistoryEntry EntryOf(const Programmer& programmer, const DeviceResult& result, WallTime end, emu::Duration duration);

// One line of the history (no newline). Texts that are not valid UTF-8 are stored with U+FFFD
// for each invalid sequence, as the JSON output shows them.
std::string HistoryLine(const HistoryEntry& entry);
// The entry a line holds; nullopt for a line that is not one (fields missing or of another
// type). Fields it does not know are ignored.
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);

// One row of `history --csv` (RFC 4180, with its CRLF): the header row when `entry` is null.
// A text cell that begins with '=', '+', '-', '@', a tab or a CR gets a "'" before it, so that a
// spreadsheet shows it as text instead of running it as a formula.
std::string CsvRow(const HistoryEntry* entry);

// The history command: the entries of `store` the query keeps, oldest first: a tab-separated
// table for people, CSV (a header row, then a row per run) or the lines as kept, each written as
// it is read (the store is never held whole). Lines that hold no entry (a line cut short, one
// longer than HistoryStore::kMaxLineBytes) are skipped and counted in a warning on `err`; empty
// lines are skipped silently. The exit code: success, or Unexpected when the store cannot be
// read (the runs shown until then stand).
ExitCode ShowHistory(HistoryStore& store, const HistoryQuery& query, std::ostream& out, std::ostream& err);

// Appends a line for every run it is told about. A line that cannot be kept is a warning on
// `err` (the first one of each kind only), never an error: the update it records went on and
// its exit code stands.
class HistoryRecorder {
public:
    // `store` null: no history (--no-history).
    HistoryRecorder(HistoryStore* store, std::function<WallTime()> wallClock, std::ostream& err,
                    HistoryOrigin origin = {});

    // `lastPhase`: HistoryEntry::lastPhase (empty: none).
    void Record(const Programmer& programmer, const DeviceResult& result, const std::string& lastPhase = {});

private:
    HistoryStore* m_store;
    std::function<WallTime()> m_wallClock;
    std::ostream& m_err;
    HistoryOrigin m_origin;
    std::string m_lastError;
};

}  // namespace zel::cli
