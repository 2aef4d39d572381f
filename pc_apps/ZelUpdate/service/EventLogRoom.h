// The station's records for a system's event log (the Windows Event Log): which events become a
// record, of what severity, under which event id, with which text. It knows no system: the
// records go to an EventLogSender (platform/win32/Win32EventLog on Windows; a test's own
// elsewhere).
//
// Recorded: the station's start (watching), its stop being asked (stopping) and its end
// (summary); each run's result; a programmer found busy or at a port that is no bay's. Progress,
// status lines and the like are not: a log read months later wants one record per programmer.
// Every text that came from a programmer (its id, serial number, port, firmware, the status it
// ended with) is outside input: control characters are written as \xNN, so a serial number
// holding a line break cannot make a record look like two.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "station/StationEvents.h"

namespace zel::service {

enum class EventSeverity { Information, Warning, Error };

// The event ids. Each id's message is its one insertion string: the text below is the whole
// record (the program's message table holds "%1" for every id from kFirstEventId to
// kLastEventId).
enum class EventId : unsigned {
    StationStarted = 1,   // watching
    StationStopping = 2,  // stopping: a stop was asked; the running updates are finished first
    StationEnded = 3,     // summary
    NotABay = 4,          // a programmer at a port that is no bay's: never opened
    Busy = 5,             // another of our processes holds a programmer: taken once it is free
    Read = 6,             // result outcomes, one id each
    UpToDate = 7,
    Updated = 8,
    NotConfirmed = 9,
    NoProgrammer = 10,
    BusyResult = 11,
    ReadbackError = 12,
    UpdateError = 13,
    VerificationFailed = 14,
    Unexpected = 15,
    WrongProgrammer = 16,
    Stopped = 17,
    OtherOutcome = 18,    // an outcome this table does not know yet
};
inline constexpr unsigned kFirstEventId = 1;
inline constexpr unsigned kLastEventId = 18;

struct EventRecord {
    EventSeverity severity = EventSeverity::Information;
    EventId id = EventId::StationStarted;
    std::string text;  // UTF-8
};

// The record an event makes; none for an event that is not recorded.
std::optional<EventRecord> EventRecordOf(const station::StationEvent& event);

// Where the records go.
class EventLogSender {
public:
    virtual ~EventLogSender() = default;
    virtual void Send(const EventRecord& record) = 0;
};

// The station's listener that records its events.
class EventLogRoom final : public station::StationListener {
public:
    explicit EventLogRoom(std::unique_ptr<EventLogSender> sender) : m_sender(std::move(sender)) {}
    void Event(const station::StationEvent& event) override;

private:
    std::unique_ptr<EventLogSender> m_sender;
};

}  // namespace zel::service
