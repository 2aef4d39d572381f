/*
 * Turns station events into records for the system event log: EventRecordOf dispatches on the
 * "event" field and builds a severity, an event id and a text for result, watching, summary,
 * stopping, not-a-bay and busy events, and gives nothing for any other kind. EventLogRoom::Event
 * hands each record it gets to m_sender. Every value taken from an event goes through Clean, so
 * the only line breaks in a record's text are the ones the builders add between its lines.
 */
#include "service/EventLogRoom.h"

#include <cstdio>
#include <string_view>

namespace zel::service {

namespace {

using station::Json;

// Outside input as one line: control characters as \xNN.
std::string Clean(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: a tab becomes the four characters \x09 and a newline \x0A; the buffer holds
        // those four and the terminating zero. Bytes from 0x80 up pass through, so UTF-8 text
        // survives.
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            clean += escaped;
        } else {
            clean += c;
        }
    }
    return clean;
}

// A field as text: a string cleaned, a number or a boolean as JSON writes it, "" when absent
// or null.
std::string Field(const Json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || found->is_null()) return {};
    if (found->is_string()) return Clean(found->get<std::string>());
    // Objects and arrays are written as their JSON text, cleaned like any other value.
    return Clean(found->dump());
}

// "QFP-0001" or "bay 3: QFP-0001".
std::string Who(const Json& body) {
    const std::string bay = Field(body, "bay");
    const std::string id = Field(body, "id");
    return bay.empty() ? id : "bay " + bay + ": " + id;
}

// The programmer's identity as listed, on a line of its own.
std::string Identity(const Json& body) {
    std::string line = "serial number \"" + Field(body, "serialNumber") + "\", port \"" + Field(body, "portPath") +
                       "\", node \"" + Field(body, "node") + "\"";
    // The firmware part appears only when the event carries a non-empty one.
    if (const std::string firmware = Field(body, "firmware"); !firmware.empty())
        line += ", firmware \"" + firmware + "\"";
    return line;
}

// {"charger":"V2.7",...} as "charger V2.7, display V1.12, programmer V3.0".
std::string Cells(const Json& body, const char* name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_object()) return {};
    std::string text;
    for (const auto& [cell, value] : found->items()) {
        if (!text.empty()) text += ", ";
        text += Clean(cell) + " " + (value.is_string() ? Clean(value.get<std::string>()) : Clean(value.dump()));
    }
    return text;
}

struct OutcomeRecord {
    std::string_view outcome;
    EventId id;
    EventSeverity severity;
};

constexpr OutcomeRecord kOutcomes[] = {
    {"read", EventId::Read, EventSeverity::Information},
    {"up-to-date", EventId::UpToDate, EventSeverity::Information},
    {"updated", EventId::Updated, EventSeverity::Information},
    {"not-confirmed", EventId::NotConfirmed, EventSeverity::Warning},
    {"no-programmer", EventId::NoProgrammer, EventSeverity::Warning},
    {"busy", EventId::BusyResult, EventSeverity::Warning},
    {"readback-error", EventId::ReadbackError, EventSeverity::Error},
    {"update-error", EventId::UpdateError, EventSeverity::Error},
    {"verification-failed", EventId::VerificationFailed, EventSeverity::Error},
    {"unexpected", EventId::Unexpected, EventSeverity::Error},
    {"wrong-programmer", EventId::WrongProgrammer, EventSeverity::Error},
    {"stopped", EventId::Stopped, EventSeverity::Warning},
};

EventRecord Result(const Json& body) {
    const std::string outcome = Field(body, "outcome");
    // An outcome missing from the table is logged as an error with the generic id.
    EventRecord record{EventSeverity::Error, EventId::OtherOutcome, {}};
    for (const OutcomeRecord& known : kOutcomes)
        if (known.outcome == outcome) record = {known.severity, known.id, {}};
    record.text = Who(body) + ": " + outcome + " (exit code " + Field(body, "exitCode") + ")";
    if (const std::string status = Field(body, "status"); !status.empty()) record.text += "\nStatus: " + status;
    if (const std::string warning = Field(body, "warning"); !warning.empty()) record.text += "\nWarning: " + warning;
    record.text += "\nProgrammer: " + Identity(body);
    if (const std::string current = Cells(body, "current"); !current.empty())
        record.text += "\nIn the programmer: " + current;
    if (const std::string latest = Cells(body, "latest"); !latest.empty())
        record.text += "\nCarried by this version: " + latest;
    return record;
}

EventRecord Started(const Json& body) {
    std::string text = "ZelUpdate station \"" + Field(body, "station") + "\" started (ZelUpdate " +
                       Field(body, "software") + "): ";
    const auto update = body.find("update");
    // Only a boolean true means updating; a missing or non-boolean "update" is logged as reading.
    text += update != body.end() && update->is_boolean() && update->get<bool>()
                ? "updating every programmer plugged in where an update is possible"
                : "reading every programmer plugged in";
    std::string bays;
    if (const auto found = body.find("bays"); found != body.end() && found->is_array())
        for (const Json& bay : *found) {
            if (!bay.is_object()) continue;
            bays += (bays.empty() ? "" : ", ") + Field(bay, "name") + " at " + Field(bay, "port");
        }
    text += bays.empty() ? "\nBays: none, any port is taken" : "\nBays: " + bays;
    return {EventSeverity::Information, EventId::StationStarted, text};
}

EventRecord Ended(const Json& body) {
    const auto code = body.find("exitCode");
    // A missing or non-integer exit code reads as -1 and so counts as a failure.
    const int exitCode = code != body.end() && code->is_number_integer() ? code->get<int>() : -1;
    // 0, or a stop (128 + its signal): the station ended as asked; anything else is its failure.
    const bool asAsked = exitCode == 0 || exitCode >= 128;
    std::string text = "ZelUpdate station ended: exit code " + Field(body, "exitCode") + ", " +
                       Field(body, "devices") + " programmer(s) run";
    if (const std::string error = Field(body, "error"); !error.empty()) text += "\nError: " + error;
    std::string counts;
    // Every other numeric field is taken as a count, in the object's iteration order: "updated 5,
    // failed 1".
    for (const auto& [name, value] : body.items())
        if (value.is_number() && name != "exitCode" && name != "devices")
            counts += (counts.empty() ? "" : ", ") + Clean(name) + " " + value.dump();
    if (!counts.empty()) text += "\nCounts: " + counts;
    return {asAsked ? EventSeverity::Information : EventSeverity::Error, EventId::StationEnded, text};
}

}  // namespace

std::optional<EventRecord> EventRecordOf(const station::StationEvent& event) {
    const Json& body = event.body;
    // A body that is not an object gives no record.
    if (!body.is_object()) return std::nullopt;
    const std::string name = Field(body, "event");
    if (name == "result") return Result(body);
    if (name == "watching") return Started(body);
    if (name == "summary") return Ended(body);
    if (name == "stopping")
        return EventRecord{EventSeverity::Information, EventId::StationStopping,
                           "ZelUpdate station stopping (" + Field(body, "signal") +
                               "): taking no further programmer, finishing the " + Field(body, "running") +
                               " run(s) in progress first"};
    if (name == "not-a-bay")
        return EventRecord{EventSeverity::Warning, EventId::NotABay,
                           Field(body, "id") + ": not a bay (port \"" + Field(body, "portPath") +
                               "\"): never opened\nProgrammer: " + Identity(body)};
    if (name == "busy")
        return EventRecord{EventSeverity::Warning, EventId::Busy,
                           Who(body) + ": busy: another zelupdate run is using it; taken once it is free" +
                               "\nProgrammer: " + Identity(body)};
    return std::nullopt;
}

void EventLogRoom::Event(const station::StationEvent& event) {
    // Events that make no record are not sent at all.
    if (const std::optional<EventRecord> record = EventRecordOf(event)) m_sender->Send(*record);
}

}  // namespace zel::service
