#include "service/EventLogRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zel::service {
namespace {

using station::Json;

station::StationEvent Event(Json body) { return {std::move(body), {}}; }

Json ResultBody(const std::string& outcome, int exitCode, Json bay = "3") {
    return Json{{"event", "result"},
                {"id", "QFP-0001"},
                {"bay", std::move(bay)},
                {"serialNumber", "QFP-0001"},
                {"portPath", "usb-0000:00:14.0-1"},
                {"node", "\\\\?\\hid#vid_1234"},
                {"firmware", "FP V2.31 Jun 18, 2019"},
                {"outcome", outcome},
                {"exitCode", exitCode},
                {"status", "Update Complete"},
                {"current", {{"charger", "V2.7"}, {"display", "V1.12"}, {"programmer", "V3.0"}}},
                {"latest", {{"charger", "V2.7"}, {"display", "V1.12"}, {"programmer", "V3.0"}}},
                {"updateEnabled", false},
                {"warning", nullptr}};
}

TEST(EventLogRoom, EachOutcomeHasItsIdAndSeverityAndTheTextNamesBayIdOutcomeAndExitCode) {
    struct Case {
        const char* outcome;
        int exitCode;
        EventId id;
        EventSeverity severity;
    };
    const Case cases[] = {
        {"read", 0, EventId::Read, EventSeverity::Information},
        {"up-to-date", 0, EventId::UpToDate, EventSeverity::Information},
        {"updated", 0, EventId::Updated, EventSeverity::Information},
        {"not-confirmed", 3, EventId::NotConfirmed, EventSeverity::Warning},
        {"no-programmer", 4, EventId::NoProgrammer, EventSeverity::Warning},
        {"busy", 10, EventId::BusyResult, EventSeverity::Warning},
        {"readback-error", 5, EventId::ReadbackError, EventSeverity::Error},
        {"update-error", 6, EventId::UpdateError, EventSeverity::Error},
        {"verification-failed", 7, EventId::VerificationFailed, EventSeverity::Error},
        {"unexpected", 8, EventId::Unexpected, EventSeverity::Error},
        {"wrong-programmer", 8, EventId::WrongProgrammer, EventSeverity::Error},
        {"stopped", 143, EventId::Stopped, EventSeverity::Warning},
        {"something-new", 11, EventId::OtherOutcome, EventSeverity::Error},
    };
    std::set<EventId> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        const auto record = EventRecordOf(Event(ResultBody(c.outcome, c.exitCode)));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->id, c.id);
        EXPECT_EQ(record->severity, c.severity);
        const std::string first = record->text.substr(0, record->text.find('\n'));
        EXPECT_EQ(first, "bay 3: QFP-0001: " + std::string(c.outcome) + " (exit code " + std::to_string(c.exitCode) + ")");
        EXPECT_NE(record->text.find("\nStatus: Update Complete"), std::string::npos) << record->text;
        EXPECT_NE(record->text.find("port \"usb-0000:00:14.0-1\""), std::string::npos) << record->text;
        EXPECT_NE(record->text.find("charger V2.7, display V1.12, programmer V3.0"), std::string::npos);
        EXPECT_GE(static_cast<unsigned>(record->id), kFirstEventId);
        EXPECT_LE(static_cast<unsigned>(record->id), kLastEventId);
        ids.insert(record->id);
    }
    EXPECT_EQ(ids.size(), std::size(cases)) << "two outcomes share an id";
}

TEST(EventLogRoom, WithoutABayTheIdAloneAndAWarningOnALineOfItsOwn) {
    Json body = ResultBody("update-error", 6, nullptr);
    body["warning"] = "Error Updating Contents!";
    const auto record = EventRecordOf(Event(body));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text.substr(0, record->text.find('\n')), "QFP-0001: update-error (exit code 6)");
    EXPECT_NE(record->text.find("\nWarning: Error Updating Contents!"), std::string::npos) << record->text;
}

TEST(EventLogRoom, AProgrammersTextCannotAddALineOrForgeARecord) {
    Json body = ResultBody("updated", 0, "bay\r\nQFP-9: update-error");
    body["id"] = "<script>\nQFP-0002: updated";
    body["serialNumber"] = "QFP-\x01\"x\"";
    body["status"] = "a\tb\x7F";
    const auto record = EventRecordOf(Event(body));
    ASSERT_TRUE(record);
    // Our own lines only: the first, status, programmer, the two rows of versions.
    EXPECT_EQ(std::count(record->text.begin(), record->text.end(), '\n'), 4) << record->text;
    EXPECT_EQ(record->text.find('\r'), std::string::npos);
    EXPECT_NE(record->text.find("bay bay\\x0D\\x0AQFP-9: update-error: <script>\\x0AQFP-0002: updated: updated"),
              std::string::npos)
        << record->text;
    EXPECT_NE(record->text.find("serial number \"QFP-\\x01\"x\"\""), std::string::npos) << record->text;
    EXPECT_NE(record->text.find("Status: a\\x09b\\x7F"), std::string::npos) << record->text;
}

TEST(EventLogRoom, TheStationsStartStopAndEnd) {
    const auto started = EventRecordOf(Event(Json{{"event", "watching"},
                                                  {"update", true},
                                                  {"station", "line-4"},
                                                  {"software", "1.0.0.1"},
                                                  {"bays", Json::array({Json{{"name", "1"}, {"port", "usb-1"}},
                                                                        Json{{"name", "2"}, {"port", "usb-2"}}})}}));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->id, EventId::StationStarted);
    EXPECT_EQ(started->severity, EventSeverity::Information);
    EXPECT_EQ(started->text,
              "ZelUpdate station \"line-4\" started (ZelUpdate 1.0.0.1): updating every programmer plugged in where an "
              "update is possible\nBays: 1 at usb-1, 2 at usb-2");
    const auto reading = EventRecordOf(Event(Json{{"event", "watching"}, {"update", false}, {"bays", Json::array()}}));
    ASSERT_TRUE(reading);
    EXPECT_NE(reading->text.find("reading every programmer plugged in\nBays: none, any port is taken"),
              std::string::npos)
        << reading->text;

    const auto stopping = EventRecordOf(Event(Json{{"event", "stopping"}, {"signal", "the service's stop"}, {"running", 2}}));
    ASSERT_TRUE(stopping);
    EXPECT_EQ(stopping->id, EventId::StationStopping);
    EXPECT_EQ(stopping->severity, EventSeverity::Information);
    EXPECT_EQ(stopping->text, "ZelUpdate station stopping (the service's stop): taking no further programmer, "
                              "finishing the 2 run(s) in progress first");

    // The end: as asked (0, or a stop's 128 + n) is information; anything else is the station's failure.
    struct Case {
        Json error;
        int exitCode;
        EventSeverity severity;
    };
    for (const Case& c : {Case{nullptr, 0, EventSeverity::Information}, Case{nullptr, 143, EventSeverity::Information},
                          Case{"cannot watch for programmers being plugged in", 8, EventSeverity::Error},
                          Case{nullptr, 6, EventSeverity::Error}}) {
        const auto ended = EventRecordOf(Event(
            Json{{"event", "summary"}, {"exitCode", c.exitCode}, {"devices", 5}, {"error", c.error}, {"updated", 4}}));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->id, EventId::StationEnded);
        EXPECT_EQ(ended->severity, c.severity) << c.exitCode;
        std::string text = "ZelUpdate station ended: exit code " + std::to_string(c.exitCode) + ", 5 programmer(s) run";
        if (c.error.is_string()) text += "\nError: " + c.error.get<std::string>();
        EXPECT_EQ(ended->text, text + "\nCounts: updated 4");
    }
}

TEST(EventLogRoom, BusyAndNotABayAreWarningsAndTheRunsOwnLinesAreNotRecorded) {
    const Json programmer{{"id", "QFP-0007"}, {"bay", "2"}, {"serialNumber", "QFP-0007"},
                          {"portPath", "usb-0000:00:14.0-1.3"}, {"node", "n"}};
    Json busy = programmer;
    busy["event"] = "busy";
    const auto busyRecord = EventRecordOf(Event(busy));
    ASSERT_TRUE(busyRecord);
    EXPECT_EQ(busyRecord->id, EventId::Busy);
    EXPECT_EQ(busyRecord->severity, EventSeverity::Warning);
    EXPECT_EQ(busyRecord->text.substr(0, busyRecord->text.find('\n')),
              "bay 2: QFP-0007: busy: another zelupdate run is using it; taken once it is free");
    Json notABay = programmer;
    notABay.erase("bay");
    notABay["event"] = "not-a-bay";
    const auto notABayRecord = EventRecordOf(Event(notABay));
    ASSERT_TRUE(notABayRecord);
    EXPECT_EQ(notABayRecord->id, EventId::NotABay);
    EXPECT_EQ(notABayRecord->severity, EventSeverity::Warning);
    EXPECT_EQ(notABayRecord->text.substr(0, notABayRecord->text.find('\n')),
              "QFP-0007: not a bay (port \"usb-0000:00:14.0-1.3\"): never opened");

    for (const char* name : {"queued", "device", "progress", "status", "warning", "left", "a-new-one"}) {
        Json body = programmer;
        body["event"] = name;
        EXPECT_FALSE(EventRecordOf(Event(body))) << name;
    }
    EXPECT_FALSE(EventRecordOf(Event(Json::array())));
    EXPECT_FALSE(EventRecordOf(Event(Json{{"id", "QFP-0001"}})));
}

class RecordingSender final : public EventLogSender {
public:
    explicit RecordingSender(std::vector<EventRecord>& sent) : m_sent(sent) {}
    void Send(const EventRecord& record) override { m_sent.push_back(record); }

private:
    std::vector<EventRecord>& m_sent;
};

TEST(EventLogRoom, SendsTheRecordsInTheStationsOrder) {
    std::vector<EventRecord> sent;
    EventLogRoom room(std::make_unique<RecordingSender>(sent));
    room.Event(Event(Json{{"event", "watching"}, {"update", true}, {"bays", Json::array()}}));
    room.Event(Event(Json{{"event", "progress"}, {"id", "QFP-0001"}, {"percent", 50}}));
    room.Event(Event(ResultBody("updated", 0)));
    room.Event(Event(ResultBody("verification-failed", 7)));
    room.Event(Event(Json{{"event", "summary"}, {"exitCode", 7}, {"devices", 2}, {"error", nullptr}}));
    std::vector<EventId> ids;
    for (const EventRecord& record : sent) ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<EventId>{EventId::StationStarted, EventId::Updated, EventId::VerificationFailed,
                                         EventId::StationEnded}));
}

}  // namespace
}  // namespace zel::service
