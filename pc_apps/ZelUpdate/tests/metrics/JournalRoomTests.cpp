// The station under systemd, against a service manager and a journal that record what they are
// told: READY once the station watches, STATUS only when it changes, the watchdog answered on
// the station's clock, STOPPING; the journal's entries with their fields and ids.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "journal/ResultJournal.h"
#include "journal/ServiceStatus.h"
#include "StationEventsFixture.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

// Service manager that appends every state it is told to the caller's vector and reports the
// watchdog interval it was given. Notify always succeeds, so each message ServiceStatus sends
// shows up in the vector in order.
class RecordingManager final : public platform::ServiceManager {
public:
    // told is held by reference, so it must outlive the ServiceStatus that owns this manager. Each
    // test declares told before status, so the vector is destroyed last.
    RecordingManager(std::vector<std::string>& told, std::chrono::microseconds watchdog)
        : m_told(told), m_watchdog(watchdog) {}
    bool Listening() const override { return true; }
    bool Notify(const std::string& state) override {
        m_told.push_back(state);
        return true;
    }
    // An interval of 0us gets no watchdog answer at all, as the first case of the watchdog test
    // shows.
    std::chrono::microseconds WatchdogInterval() const override { return m_watchdog; }

private:
    std::vector<std::string>& m_told;
    std::chrono::microseconds m_watchdog;
};

// Only changes are told. A repeated Watching, a progress line and a queued programmer each leave
// the status line as it was, so they add nothing to told. That is why eleven events give eight
// messages.
TEST(ServiceStatusTest, ReadyOnceWatchingThenTheStatusAsItChanges) {
    std::vector<std::string> told;
    journal::ServiceStatus status(std::make_unique<RecordingManager>(told, 0us));
    // A queued programmer is not a run in progress. Since the station is not yet watching, nothing
    // is sent at all.
    status.Event(Make(Programmer("queued", "1"), 0ms));
    EXPECT_TRUE(told.empty()) << "nothing before the station watches";
    // The first Watching sends READY=1 together with the all-zero status. The second one sends
    // nothing, so READY goes out once.
    status.Event(Make(Watching(true), 10ms));
    status.Event(Make(Watching(true), 20ms));
    // The device line starts a run, so in progress goes from 0 to 1 and a STATUS follows.
    status.Event(Make(Programmer("device", "1"), 100ms));
    status.Event(Make(station::Json{{"event", "progress"}, {"id", "QFP-1"}, {"percent", 3}}, 200ms));
    status.Event(Make(Programmer("queued", "2"), 300ms));  // no count in the line changes
    // The result ends the run: updated becomes 1 and in progress drops back to 0.
    status.Event(Make(Result("1", "updated", 0), 9000ms));
    status.Event(Make(Programmer("device", "2"), 9100ms));
    status.Event(Make(Result("2", "verification-failed", 7), 19000ms));
    status.Event(Make(Programmer("device", "3"), 19100ms));
    // The counts stay the same here, but stopping still sends STOPPING=1. Every later status
    // carries the "stopping on SIGTERM" prefix.
    status.Event(Make(station::Json{{"event", "stopping"}, {"signal", "SIGTERM"}, {"running", 1}}, 20000ms));
    // The "stopped" count enters the line only once it is non-zero. Earlier lines have no such
    // field.
    status.Event(Make(Result("3", "stopped", 143), 20100ms));
    EXPECT_EQ(told, (std::vector<std::string>{
                        "READY=1\nSTATUS=0 updated, 0 up to date, 0 failed, 0 in progress",
                        "STATUS=0 updated, 0 up to date, 0 failed, 1 in progress",
                        "STATUS=1 updated, 0 up to date, 0 failed, 0 in progress",
                        "STATUS=1 updated, 0 up to date, 0 failed, 1 in progress",
                        "STATUS=1 updated, 0 up to date, 1 failed, 0 in progress",
                        "STATUS=1 updated, 0 up to date, 1 failed, 1 in progress",
                        "STOPPING=1\nSTATUS=stopping on SIGTERM: 1 updated, 0 up to date, 1 failed, 1 in progress",
                        "STATUS=stopping on SIGTERM: 1 updated, 0 up to date, 1 failed, 1 stopped, 0 in progress",
                    }));
}

// On a reading station (Watching(false)) the line counts reads that need an update in place of
// updated runs. Each flag value of a read result moves a different count.
TEST(ServiceStatusTest, AStationThatReadsSaysWhatNeedsAnUpdate) {
    std::vector<std::string> told;
    journal::ServiceStatus status(std::make_unique<RecordingManager>(told, 0us));
    status.Event(Make(Watching(false), 0ms));
    status.Event(Make(Result("1", "read", 0, "", true), 3000ms));
    status.Event(Make(Result("2", "read", 0, "", false), 3000ms));
    // Three messages: READY at Watching, then one STATUS for each read, because each read changes
    // a count.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told.back(), "STATUS=1 up to date, 1 need an update, 0 failed, 0 in progress");
}

TEST(ServiceStatusTest, TheWatchdogIsAnsweredAtHalfItsIntervalOnTheStationsClock) {
    struct Case {
        std::chrono::microseconds interval;
        std::vector<std::chrono::milliseconds> ticks;
        std::vector<std::chrono::milliseconds> pings;  // the ticks that answer
    };
    // With 4s the half is 2000ms, measured from Watching at 0ms. So 1000 and 1999 do not answer,
    // but 2000 does. After that, 3000 and 3999 are under 2000ms past the last answer, while 4000
    // answers. At 9000 several halves have passed, yet only one answer is sent. With 1s the half
    // is 500ms, so every 1000ms tick answers.
    const std::vector<Case> cases{
        {0us, {1000ms, 2000ms, 60000ms}, {}},
        {4s, {1000ms, 1999ms, 2000ms, 3000ms, 3999ms, 4000ms, 9000ms}, {2000ms, 4000ms, 9000ms}},
        // Shorter than the station's tick: every tick answers.
        {1s, {1000ms, 2000ms, 3000ms}, {1000ms, 2000ms, 3000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval.count());
        std::vector<std::string> told;
        journal::ServiceStatus status(std::make_unique<RecordingManager>(told, c.interval));
        status.Event(Make(Watching(true), 0ms));
        std::vector<std::chrono::milliseconds> pings;
        for (const auto tick : c.ticks) {
            // A ping is detected by told growing during Tick. The test then checks that the growth
            // is exactly a WATCHDOG=1 line.
            const std::size_t before = told.size();
            status.Tick(At(tick));
            if (told.size() > before) {
                EXPECT_EQ(told.back(), "WATCHDOG=1");
                pings.push_back(tick);
            }
        }
        EXPECT_EQ(pings, c.pings);
    }
}

// Journal that keeps each entry's fields while failWith is empty. Otherwise it returns failWith as
// the error and keeps nothing.
class RecordingJournal final : public platform::SystemJournal {
public:
    RecordingJournal(std::vector<std::vector<platform::JournalField>>& entries, const std::string& failWith)
        : m_entries(entries), m_failWith(failWith) {}
    std::string Send(const std::vector<platform::JournalField>& fields) override {
        if (!m_failWith.empty()) return m_failWith;
        m_entries.push_back(fields);
        return std::string();
    }

private:
    std::vector<std::vector<platform::JournalField>>& m_entries;
    // This is a reference to the test's string, so clearing it between events makes the following
    // sends succeed.
    const std::string& m_failWith;
};

// Returns the value of the first field with this name. It returns "(none)" when the field is
// absent, so an absent field stays distinct from a field sent with an empty value, such as
// ZELUPDATE_BAY for a result without a bay.
std::string FieldOf(const std::vector<platform::JournalField>& entry, const std::string& name) {
    for (const auto& field : entry)
        if (field.name == name) return field.value;
    return "(none)";
}

TEST(ResultJournalTest, EachResultIsAnEntryWithItsFields) {
    std::vector<std::vector<platform::JournalField>> entries;
    std::string failWith;
    journal::ResultJournal journal(std::make_unique<RecordingJournal>(entries, failWith), "bench-1", nullptr);
    journal.Event(Make(Watching(true), 0ms));

    // The id and serial carry a line break and a backslash. In MESSAGE they come out as hex
    // escapes, while ZELUPDATE_SERIAL and ZELUPDATE_ID keep the bytes exactly as given.
    station::Json hostile = Result("1", "update-error", 6, "3");
    hostile["id"] = "QFP\n\\x";
    hostile["serialNumber"] = "QFP\n\\x";
    hostile["warning"] = "Error Updating Contents!";
    struct Case {
        station::Json result;
        std::string message, id, priority, outcome, bay, serial, warning;
    };
    // One journal serves all cases, so the totals at the end of each MESSAGE accumulate from case
    // to case. The priority follows the outcome: 6 for updated and up-to-date, 3 for update-error,
    // 5 for stopped. Each outcome has its own MESSAGE_ID.
    const std::vector<Case> cases{
        {Result("1", "updated", 0, "1"),
         "QFP-1 (usb-0000:00:14.0-1) at bay 1: updated (exit code 0); 1 updated, 0 up to date, 0 failed",
         "08ec0eb4ca24493c97bebabe933124c0", "6", "updated", "1", "QFP-1", "(none)"},
        {Result("2", "up-to-date", 0),
         "QFP-2 (usb-0000:00:14.0-2): up to date (exit code 0); 1 updated, 1 up to date, 0 failed",
         "bd7768701a1a4165a70cdc009c9321b0", "6", "up-to-date", "", "QFP-2", "(none)"},
        {hostile,
         "QFP\\x0A\\x5Cx (usb-0000:00:14.0-1) at bay 3: update-error (exit code 6): Error Updating Contents!; "
         "1 updated, 1 up to date, 1 failed",
         "7ce35b1686b04509a6cf8b027d932a67", "3", "update-error", "3", "QFP\n\\x", "Error Updating Contents!"},
        {Result("4", "stopped", 143),
         "QFP-4 (usb-0000:00:14.0-4): stopped by SIGTERM before its run ended, nothing written (exit code 143); "
         "1 updated, 1 up to date, 1 failed, 1 stopped",
         "71811d84d168438183fe1f4bf4cccf16", "5", "stopped", "", "QFP-4", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::size_t before = entries.size();
        journal.Event(Make(c.result, 5000ms));
        // Each result adds exactly one entry.
        ASSERT_EQ(entries.size(), before + 1);
        const auto& entry = entries.back();
        EXPECT_EQ(FieldOf(entry, "MESSAGE"), c.message);
        EXPECT_EQ(FieldOf(entry, "MESSAGE_ID"), c.id);
        EXPECT_EQ(FieldOf(entry, "PRIORITY"), c.priority);
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_OUTCOME"), c.outcome);
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_BAY"), c.bay);
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_ID"), c.result["id"].get<std::string>());
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_SERIAL"), c.serial);
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_PORT"), c.result["portPath"].get<std::string>());
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_STATION"), "bench-1");
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_EXIT_CODE"), std::to_string(c.result["exitCode"].get<int>()));
        EXPECT_EQ(FieldOf(entry, "ZELUPDATE_WARNING"), c.warning);
        // Every field name starts with an uppercase letter and continues with uppercase letters,
        // digits or underscores only.
        for (const auto& field : entry) EXPECT_TRUE(std::regex_match(field.name, std::regex("[A-Z][A-Z0-9_]*")));
    }

    // Not runs, not results: no entry. The summary: one.
    const std::size_t before = entries.size();
    // A busy result is not a run, and a programmer leaving is not a result, so neither adds an
    // entry.
    journal.Event(Make(Result("5", "busy", 10), 6000ms));
    journal.Event(Make(Programmer("left", "1"), 6000ms));
    EXPECT_EQ(entries.size(), before);
    // A summary with a null error gives one entry: the device count, the running totals including
    // stopped, and the exit code.
    journal.Event(Make(station::Json{{"event", "summary"}, {"exitCode", 143}, {"devices", 4}, {"error", nullptr}}, 7000ms));
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(FieldOf(entries.back(), "MESSAGE"),
              "4 programmer run(s): 1 updated, 1 up to date, 1 failed, 1 stopped; exit code 143");
    EXPECT_EQ(FieldOf(entries.back(), "MESSAGE_ID"), "1ed148309cb44473b416017f917bddf3");
    // A summary that carries an error adds no entry.
    journal.Event(Make(station::Json{{"event", "summary"}, {"exitCode", 4}, {"devices", 0}, {"error", "no programmer"}},
                       8000ms));
    EXPECT_EQ(entries.size(), before + 1) << "a station that could not start said so on stderr";
}

TEST(ResultJournalTest, AnEntryThatCannotBeSentIsOneWarning) {
    std::vector<std::vector<platform::JournalField>> entries;
    std::string failWith = "the journal: Connection refused";
    std::vector<std::string> warnings;
    journal::ResultJournal journal(std::make_unique<RecordingJournal>(entries, failWith), "bench-1",
                                   [&](const std::string& warning) { warnings.push_back(warning); });
    // Both sends fail, but only the first failure becomes a warning. The second, identical failure
    // adds none.
    journal.Event(Make(Result("1", "updated", 0), 1000ms));
    journal.Event(Make(Result("2", "updated", 0), 2000ms));
    EXPECT_EQ(warnings, (std::vector<std::string>{"journal entry not written: the journal: Connection refused"}));
    failWith.clear();
    journal.Event(Make(Result("3", "updated", 0), 3000ms));
    // Only the third result is kept. Entries whose send failed are not kept.
    EXPECT_EQ(entries.size(), 1u);
}

// Each known outcome, including "summary", maps to its own 32-digit lowercase hex id. The set size
// equals the list size, so the last, unknown outcome also gets an id unlike every known one.
TEST(ResultJournalTest, EveryOutcomeHasAnIdOfItsOwn) {
    const std::vector<std::string> outcomes{"read",         "up-to-date",          "updated",    "not-confirmed",
                                            "no-programmer", "busy",               "readback-error",
                                            "update-error", "verification-failed", "unexpected", "wrong-programmer",
                                            "stopped",      "summary",             "an outcome of the future"};
    std::set<std::string> ids;
    for (const std::string& outcome : outcomes) {
        const std::string id = journal::MessageIdOf(outcome);
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << outcome << ": " << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), outcomes.size());
    // Any two unknown outcomes share that one id.
    EXPECT_EQ(journal::MessageIdOf("another"), journal::MessageIdOf("an outcome of the future"));
}

}  // namespace
}  // namespace zel::test
