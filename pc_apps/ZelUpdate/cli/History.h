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
    // Only in the line a parent writes for a worker that ended without its result (a crash,
    // SIGKILL): the last phase it told ("starting", "reading", "sending", "verifying"). Empty:
    // none (the line has no such field).
    std::string lastPhase;
};

// "2026-12-17T11:05:23.120Z".
std::string IsoUtc(WallTime time);

// The entry for one run that ended at `end` after `duration`.
HistoryEntry EntryOf(const Programmer& programmer, const DeviceResult& result, WallTime end, emu::Duration duration);

// One line of the history (no newline). Texts that are not valid UTF-8 are stored with U+FFFD
// for each invalid sequence, as the JSON output shows them.
std::string HistoryLine(const HistoryEntry& entry);
// The entry a line holds; nullopt for a line that is not one (fields missing or of another
// type). Fields it does not know are ignored.
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);

// The history command: the entries of `store` (those of the programmer `device` names, when
// given), oldest first: a tab-separated table for people, or with `json` the lines as kept,
// each written as it is read (the store is never held whole). Lines that hold no entry (a line
// cut short, one longer than HistoryStore::kMaxLineBytes) are skipped and counted in a warning
// on `err`; empty lines are skipped silently. The exit code: success, or Unexpected when the
// store cannot be read (the runs shown until then stand).
ExitCode ShowHistory(HistoryStore& store, const std::optional<std::string>& device, bool json, std::ostream& out,
                     std::ostream& err);

// Appends a line for every run it is told about. A line that cannot be kept is a warning on
// `err` (the first one of each kind only), never an error: the update it records went on and
// its exit code stands.
class HistoryRecorder {
public:
    // `store` null: no history (--no-history).
    HistoryRecorder(HistoryStore* store, std::function<WallTime()> wallClock, std::ostream& err);

    // `lastPhase`: HistoryEntry::lastPhase (empty: none).
    void Record(const Programmer& programmer, const DeviceResult& result, const std::string& lastPhase = {});

private:
    HistoryStore* m_store;
    std::function<WallTime()> m_wallClock;
    std::ostream& m_err;
    std::string m_lastError;
};

}  // namespace zel::cli
