// The station's results in the systemd journal, with fields a log collector selects by, for a
// station run as a service whose output the journal keeps: one entry per result (a "busy"
// result is no run and gets none) and one for the summary. The journal's side is
// platform/SystemJournal.h (platform/linux/SdJournal).
//
// A result's entry:
//   MESSAGE             the result line: "QFP-0001 (usb-0000:00:14.0-1.1) at bay 1: updated (exit
//                       code 0); 4 updated, 0 up to date, 1 failed" (texts from the programmer as
//                       the station prints them: control bytes and backslashes as \xNN)
//   MESSAGE_ID          one per outcome (MessageIdOf; docs/linux.md lists them)
//   PRIORITY            6 (info) for updated, up to date and a read; 5 (notice) for stopped (not
//                       done, nothing written, no failure); 3 (err) for every failure
//   ZELUPDATE_ID, ZELUPDATE_BAY ("" without bays), ZELUPDATE_OUTCOME, ZELUPDATE_EXIT_CODE,
//   ZELUPDATE_SERIAL, ZELUPDATE_PORT, ZELUPDATE_NODE, ZELUPDATE_STATION, and ZELUPDATE_WARNING
//   when the run ended with one: the values as the event has them (a serial number's bytes as
//   the programmer gave them; the journal keeps any bytes).
// The summary's entry: MESSAGE "4 programmer run(s): ...; exit code 143", its own MESSAGE_ID,
// PRIORITY 6, ZELUPDATE_STATION, ZELUPDATE_EXIT_CODE. A summary with an error (the station could
// not start) gets none: the error is on stderr, which the journal keeps too.
// An entry that cannot be sent is said once through `warn`; the station goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "metrics/StationTally.h"
#include "platform/SystemJournal.h"
#include "station/StationEvents.h"

namespace zel::journal {

// The journal's MESSAGE_ID of a result with this outcome ("updated", "update-error", ...; any
// other name: the id of an outcome not known here), and of the summary ("summary").
std::string MessageIdOf(const std::string& outcome);

class ResultJournal final : public station::StationListener {
public:
    ResultJournal(std::unique_ptr<platform::SystemJournal> journal, std::string station,
                  std::function<void(const std::string&)> warn);

    void Event(const station::StationEvent& event) override;

private:
    void Send(const std::vector<platform::JournalField>& fields);

    std::unique_ptr<platform::SystemJournal> m_journal;
    std::string m_station;
    std::function<void(const std::string&)> m_warn;
    metrics::StationTally m_tally;
    bool m_warned = false;
};

}  // namespace zel::journal
