// The page's view of the station, from hand-made event sequences: the tiles (which bay or
// programmer, its state in words, what the operator does), the shift's counts and the rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/StationView.h"

namespace zel::serve {
namespace {

using namespace std::chrono_literals;

// Parses the JSON text into an event stamped with `when`, leaving the stamp's other member
// value-initialized. Json::parse throws on text that is not JSON, so every case string below must
// be valid JSON, even the ones meant to be malformed as station events.
station::StationEvent At(std::chrono::milliseconds when, const std::string& json) {
    return {Json::parse(json), {when, {}}};
}

// A tile in one line: "bay|id|state|text|action|percent|remaining|detail" ("-" for none).
std::string Line(const Tile& tile) {
    // Turns an optional field into text: "-" when it holds nothing, the string itself for a string
    // field, and std::to_string for a number. For example, percent 40 gives "40" and an absent
    // action gives "-". The if constexpr compiles only the branch that matches the field's type.
    const auto or_ = [](const auto& value) -> std::string {
        if (!value) return "-";
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
            return *value;
        else
            return std::to_string(*value);
    };
    // The field order here must match the "bay|id|state|text|action|percent|remaining|detail"
    // strings in the cases. state and text are written as they are, with no "-" for empty.
    return or_(tile.bay) + "|" + or_(tile.id) + "|" + tile.state + "|" + tile.text + "|" + or_(tile.action) + "|" +
           or_(tile.percent) + "|" + or_(tile.remainingMs) + "|" + or_(tile.detail);
}

// Keeps the order view.Tiles() gives, so each expected vector checks the tiles' order as well as
// their contents: named bays first, then bays the station did not name, then the programmers.
std::vector<std::string> Lines(const StationView& view) {
    std::vector<std::string> lines;
    for (const Tile& tile : view.Tiles()) lines.push_back(Line(tile));
    return lines;
}

// Puts the five shift counts in one string so a case compares them with a single EXPECT_EQ. The
// order of the counts here must match every case's counts string.
std::string CountsOf(const StationView& view) {
    const ShiftCounts& c = view.Counts();
    return std::to_string(c.updated) + " updated, " + std::to_string(c.upToDate) + " up to date, " +
           std::to_string(c.needsUpdate) + " need, " + std::to_string(c.failed) + " failed, " +
           std::to_string(c.stopped) + " stopped";
}

// A watching event that names two bays with their ports, for cases that need bays known from the
// start. The snapshot test later expects B1's port, usb-1.1, as that tile's bayPort.
const char* const kWatchingBays =
    R"({"event":"watching","update":true,"station":"line-3","software":"1.0.0.1",
        "bays":[{"name":"B1","port":"usb-1.1"},{"name":"B2","port":"usb-1.2"}]})";

// One case: its name for SCOPED_TRACE, the events applied in order, and the tile lines and counts
// expected after the last event.
struct Sequence {
    const char* name;
    std::vector<std::string> events;
    std::vector<std::string> tiles;
    std::string counts;
};

// Counts outlive tiles. In the "done, then pulled out" case, QFP-1's tile goes on its left event,
// yet "1 updated" stays. In the shared-serial case, the failed tile on /dev/hidraw3 goes while the
// one on /dev/hidraw4 stays, and the failure is still counted.
TEST(StationView, TilesAndCountsFollowTheEvents) {
    const std::vector<Sequence> cases = {
        {"no bays: a tile per programmer, from taken to its progress",
         {R"({"event":"queued","id":"QFP-1","bay":null,"serialNumber":"QFP-1","portPath":"usb-1.1","node":"/dev/hidraw3","sharedSerial":false})",
          R"({"event":"queued","id":"QFP-2","bay":null,"serialNumber":"QFP-2","portPath":"usb-1.2","node":"/dev/hidraw4","sharedSerial":false})",
          R"({"event":"device","id":"QFP-1","bay":null,"serialNumber":"QFP-1","portPath":"usb-1.1","node":"/dev/hidraw3","firmware":"FP V2.31"})",
          R"({"event":"progress","id":"QFP-1","bay":null,"phase":"reading","percent":37,"elapsedMs":800,"remainingMs":1400})",
          R"({"event":"status","id":"QFP-1","bay":null,"text":"Updating Contents - Initializing Programmer..."})",
          R"({"event":"progress","id":"QFP-1","bay":null,"phase":"sending","percent":0,"elapsedMs":0,"remainingMs":null})"},
         {"-|QFP-1|sending|Sending|-|0|-|Updating Contents - Initializing Programmer...",
          "-|QFP-2|waiting|Waiting|-|-|-|-"},
         "0 updated, 0 up to date, 0 need, 0 failed, 0 stopped"},
        {"no bays: done, then pulled out: the tile goes",
         {R"({"event":"queued","id":"QFP-1","bay":null,"serialNumber":"QFP-1","portPath":"usb-1.1","node":"/dev/hidraw3"})",
          R"({"event":"result","id":"QFP-1","bay":null,"outcome":"updated","exitCode":0,"status":"Update Complete","updateEnabled":false,"warning":null})",
          R"({"event":"queued","id":"QFP-2","bay":null})",
          R"({"event":"result","id":"QFP-2","bay":null,"outcome":"update-error","exitCode":6,"status":"","updateEnabled":true,"warning":"Error Updating Contents!"})",
          R"({"event":"left","id":"QFP-1","bay":null})"},
         {"-|QFP-2|failed|Update failed|Plug it in again to retry; if it fails again, put it aside|-|-|Error Updating Contents!"},
         "1 updated, 0 up to date, 0 need, 1 failed, 0 stopped"},
        {"bays: every bay a tile from the start, in the station's order",
         {kWatchingBays,
          R"({"event":"queued","id":"QFP-9","bay":"B2","serialNumber":"QFP-9","portPath":"usb-1.2","node":"/dev/hidraw5"})",
          R"({"event":"result","id":"QFP-9","bay":"B2","outcome":"verification-failed","exitCode":7,"status":"Update Failed - Retry Update","updateEnabled":true,"warning":"Update Failed - Retry Update"})"},
         {"B1|-|idle|Empty|-|-|-|-",
          "B2|QFP-9|failed|Verification failed|Put it aside|-|-|Update Failed - Retry Update"},
         "0 updated, 0 up to date, 0 need, 1 failed, 0 stopped"},
        {"bays: pulled out, the bay is empty again; a left of a programmer no longer there changes nothing",
         {kWatchingBays,
          R"({"event":"queued","id":"QFP-1","bay":"B1"})",
          R"({"event":"result","id":"QFP-1","bay":"B1","outcome":"updated","exitCode":0,"updateEnabled":false})",
          R"({"event":"left","id":"QFP-1","bay":"B1"})",
          R"({"event":"queued","id":"QFP-2","bay":"B2"})",
          R"({"event":"result","id":"QFP-2","bay":"B2","outcome":"up-to-date","exitCode":0,"updateEnabled":false})",
          R"({"event":"queued","id":"QFP-3","bay":"B2"})",
          R"({"event":"left","id":"QFP-2","bay":"B2"})"},
         {"B1|-|idle|Empty|-|-|-|-", "B2|QFP-3|waiting|Waiting|-|-|-|-"},
         "1 updated, 1 up to date, 0 need, 0 failed, 0 stopped"},
        {"a busy result is no run: not counted, the tile says busy",
         {R"({"event":"queued","id":"QFP-1","bay":null})",
          R"({"event":"result","id":"QFP-1","bay":null,"outcome":"busy","exitCode":10,"updateEnabled":false,"warning":"Programmer Not Found!"})",
          R"({"event":"busy","id":"QFP-1","bay":null,"sharedSerial":false})"},
         {"-|QFP-1|busy|Busy|Another program is using it - taken once it is free|-|-|-"},
         "0 updated, 0 up to date, 0 need, 0 failed, 0 stopped"},
        {"a reading station: an update possible, or not",
         {R"({"event":"result","id":"QFP-1","bay":null,"outcome":"read","exitCode":0,"updateEnabled":true,"status":"One or More Updates Available - Update Needed"})",
          R"({"event":"result","id":"QFP-2","bay":null,"outcome":"read","exitCode":0,"updateEnabled":false,"status":"Programmer is Up-to-Date - No Update Needed"})"},
         {"-|QFP-1|needs-update|Needs an update|Update it at an updating station|-|-|One or More Updates Available - Update Needed",
          "-|QFP-2|up-to-date|Up to date|Nothing to do - remove|100|-|Programmer is Up-to-Date - No Update Needed"},
         "0 updated, 1 up to date, 1 need, 0 failed, 0 stopped"},
        {"stopped by the station's signal: counted apart from the failed",
         {R"({"event":"progress","id":"QFP-1","bay":null,"phase":"reading","percent":12,"elapsedMs":300,"remainingMs":2200})",
          R"({"event":"result","id":"QFP-1","bay":null,"outcome":"stopped","exitCode":143,"updateEnabled":false})"},
         {"-|QFP-1|stopped|Stopped - nothing written|Plug it in again once the station runs|12|-|-"},
         "0 updated, 0 up to date, 0 need, 0 failed, 1 stopped"},
        {"not a bay: a tile of its own after the bays, gone when pulled out",
         {kWatchingBays,
          R"({"event":"not-a-bay","id":"QFP-7","serialNumber":"QFP-7","portPath":"usb-2.4","node":"/dev/hidraw9"})",
          R"({"event":"not-a-bay","id":"QFP-8","serialNumber":"QFP-8","portPath":"usb-2.5","node":"/dev/hidraw10"})",
          R"({"event":"left","id":"QFP-7","serialNumber":"QFP-7","portPath":"usb-2.4","node":"/dev/hidraw9"})"},
         {"B1|-|idle|Empty|-|-|-|-", "B2|-|idle|Empty|-|-|-|-",
          "-|QFP-8|not-a-bay|Not a bay|Not used here - plug it into a bay|-|-|-"},
         "0 updated, 0 up to date, 0 need, 0 failed, 0 stopped"},
        {"an event in a bay the station did not name: a tile of its own, before the programmers'",
         {R"({"event":"not-a-bay","id":"QFP-8"})", R"({"event":"queued","id":"QFP-1","bay":"B7"})"},
         {"B7|QFP-1|waiting|Waiting|-|-|-|-", "-|QFP-8|not-a-bay|Not a bay|Not used here - plug it into a bay|-|-|-"},
         "0 updated, 0 up to date, 0 need, 0 failed, 0 stopped"},
        {"no bays: two programmers sharing a serial number (one id) are two tiles, told apart by their nodes",
         {R"({"event":"queued","id":"QFP-5","bay":null,"serialNumber":"QFP-5","portPath":"usb-1.1","node":"/dev/hidraw3","sharedSerial":true})",
          R"({"event":"queued","id":"QFP-5","bay":null,"serialNumber":"QFP-5","portPath":"usb-1.2","node":"/dev/hidraw4","sharedSerial":true})",
          R"({"event":"progress","id":"QFP-5","bay":null,"node":"/dev/hidraw4","phase":"sending","percent":40,"elapsedMs":900,"remainingMs":1300})",
          R"({"event":"warning","id":"QFP-5","bay":null,"node":"/dev/hidraw3","text":"Error Updating Contents!"})",
          R"({"event":"result","id":"QFP-5","bay":null,"serialNumber":"QFP-5","portPath":"usb-1.1","node":"/dev/hidraw3","outcome":"update-error","exitCode":6,"updateEnabled":true})",
          R"({"event":"queued","id":"QFP-6","bay":null,"serialNumber":"QFP-6","portPath":"usb-1.3","node":"/dev/hidraw5"})",
          R"({"event":"left","id":"QFP-5","bay":null,"serialNumber":"QFP-5","portPath":"usb-1.1","node":"/dev/hidraw3"})"},
         {"-|QFP-5|sending|Sending|-|40|1300|-", "-|QFP-6|waiting|Waiting|-|-|-|-"},
         "0 updated, 0 up to date, 0 need, 1 failed, 0 stopped"},
        {"fields out of shape are passed over; nothing throws",
         {R"({"event":"progress","id":"QFP-1","bay":null,"phase":"sending","percent":"lots","remainingMs":-5})",
          R"({"event":"progress","id":"QFP-1","bay":null,"phase":"melting","percent":50})",
          R"({"event":"result","id":42,"bay":null,"outcome":"updated"})",
          R"({"event":"left"})", R"(["not","an","object"])", R"({"event":"watching","bays":"B1"})",
          R"({"event":"result","id":"QFP-1","bay":null,"outcome":"exploded","exitCode":99})"},
         {"-|QFP-1|failed|Failed (exploded)|Put it aside|-|-|-"},
         "0 updated, 0 up to date, 0 need, 1 failed, 0 stopped"},
    };
    // Each case gets a fresh StationView, so no tiles or counts carry over from the case before.
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        StationView view;
        // Every event carries the same time, 1 s, so these cases test only the order of events,
        // not the rate.
        for (const std::string& event : c.events) view.Apply(At(1s, event));
        EXPECT_EQ(Lines(view), c.tiles);
        EXPECT_EQ(CountsOf(view), c.counts);
    }
}

// Each failure the station can report is said in words with what to do, and coloured bad (or
// warn where nothing is wrong with the programmer); none falls through to the catch-all.
TEST(StationView, EveryOutcomeHasWordsAndAnAction) {
    // The state name and tone each outcome must map to.
    struct Expected {
        const char* outcome;
        const char* state;
        Tone tone;
    };
    const Expected outcomes[] = {
        {"updated", "updated", Tone::Good},
        {"up-to-date", "up-to-date", Tone::Good},
        {"busy", "busy", Tone::Warn},
        {"stopped", "stopped", Tone::Warn},
        {"not-confirmed", "failed", Tone::Warn},
        {"no-programmer", "failed", Tone::Bad},
        {"readback-error", "failed", Tone::Bad},
        {"update-error", "failed", Tone::Bad},
        {"verification-failed", "failed", Tone::Bad},
        {"unexpected", "failed", Tone::Bad},
        {"wrong-programmer", "failed", Tone::Bad},
    };
    // No '(' in the text shows the outcome has its own words. The catch-all form looks like
    // "Failed (exploded)", as the out-of-shape case above expects.
    for (const Expected& expected : outcomes) {
        SCOPED_TRACE(expected.outcome);
        // The second argument is false for the whole loop; the line below the loop checks one
        // outcome with true.
        const ResultWords words = WordsForResult(expected.outcome, false);
        EXPECT_EQ(words.state, expected.state);
        EXPECT_EQ(words.tone, expected.tone);
        EXPECT_EQ(words.text.find('('), std::string::npos) << words.text;  // not the catch-all "Failed (name)"
        // Only outcomes that are not Good must carry an action. Good ones may have one or not: a
        // read up-to-date tile shows "Nothing to do - remove".
        if (expected.tone != Tone::Good) {
            EXPECT_TRUE(words.action.has_value());
        }
    }
    EXPECT_EQ(WordsForResult("updated", false).text, "Updated - remove");
    // Joins text and action with " - " to check both in one comparison. The action is
    // dereferenced, so this relies on verification-failed having an action with true as well.
    EXPECT_EQ(WordsForResult("verification-failed", true).text + " - " + *WordsForResult("verification-failed", true).action,
              "Verification failed - Put it aside");
}

// The rate: programmers done (stopped ones aside) per hour of the station's time, from its
// first minute on; ticks move the time without an event.
TEST(StationView, RatePerHourFromTheStationsTime) {
    StationView view;
    // Three results at 10, 20 and 30 s. The stopped one is left out of the rate, so two
    // programmers count.
    view.Apply(At(10s, R"({"event":"result","id":"A","bay":null,"outcome":"updated","exitCode":0})"));
    view.Apply(At(20s, R"({"event":"result","id":"B","bay":null,"outcome":"verification-failed","exitCode":7})"));
    view.Apply(At(30s, R"({"event":"result","id":"C","bay":null,"outcome":"stopped","exitCode":143})"));
    // At 30 s the station is still inside its first minute, so no rate is given yet.
    EXPECT_FALSE(view.RatePerHour().has_value());  // 30 s: too early to say
    // A tick with no event moves the time to 30 min. Two done in 0.5 h gives 2 / 0.5 = 4.0 per
    // hour.
    view.At({30min, {}});
    ASSERT_TRUE(view.RatePerHour().has_value());
    EXPECT_DOUBLE_EQ(*view.RatePerHour(), 4.0);
    // A tick to 10 min is earlier than 30 min, so the time stays put. Had it moved back, the rate
    // would read 2 / (1/6 h) = 12.
    view.At({10min, {}});  // a late tick never moves the time back
    EXPECT_DOUBLE_EQ(*view.RatePerHour(), 4.0);
    // The snapshot carries the same rate. sinceStartMs is 30 min × 60 000 = 1 800 000, so the
    // stamps count from the station's start.
    EXPECT_EQ(view.Snapshot()["ratePerHour"], 4.0);
    EXPECT_EQ(view.Snapshot()["station"]["sinceStartMs"], 1800000);
}

// The snapshot: the station's own state and a programmer's text as it came (the page shows it
// as text; the JSON escapes it).
TEST(StationView, SnapshotCarriesTheStationAndTheTextsAsTheyCame) {
    StationView view;
    // Markup, both quote kinds and a line break: the view must keep the text exactly as it came.
    // Escaping is left to the JSON writer and to how the page shows it.
    const std::string serial = "<script>alert(1)</script>\"quo'te\nline";
    // The watching event gives the station its name, the update flag and its bays. The snapshot
    // reports bays as true from then on.
    view.Apply(At(1s, kWatchingBays));
    Json queued = {{"event", "queued"}, {"id", serial}, {"bay", "B1"}, {"serialNumber", serial}};
    view.Apply({queued, {2s, {}}});
    // A stopping event switches the station's state. Its running count appears as stoppingRunning.
    view.Apply(At(3s, R"({"event":"stopping","signal":"SIGTERM","running":1})"));
    Json snapshot = view.Snapshot();
    EXPECT_EQ(snapshot["station"]["name"], "line-3");
    EXPECT_EQ(snapshot["station"]["update"], true);
    EXPECT_EQ(snapshot["station"]["state"], "stopping");
    EXPECT_EQ(snapshot["station"]["stoppingRunning"], 1);
    EXPECT_EQ(snapshot["station"]["bays"], true);
    EXPECT_EQ(snapshot["tiles"][0]["id"], serial);
    // The queued event has no portPath, so this port can only come from B1's entry in the watching
    // event.
    EXPECT_EQ(snapshot["tiles"][0]["bayPort"], "usb-1.1");
    // A queued programmer's tile has the tone "working".
    EXPECT_EQ(snapshot["tiles"][0]["tone"], "working");
    // B2 has no programmer yet, so its tile's id is JSON null rather than absent.
    EXPECT_EQ(snapshot["tiles"][1]["id"], nullptr);
    // False while only one tile holds this id.
    EXPECT_EQ(snapshot["tiles"][0]["sharedId"], false);
    // The same id in two tiles: each says so, for the page to show their ports.
    Json again = {{"event", "queued"}, {"id", serial}, {"bay", "B2"}, {"portPath", "usb-1.2"}, {"node", "/dev/hidraw4"}};
    // The same id queued in B2: both tiles now report sharedId, and B2's tile keeps the node from
    // this event.
    view.Apply({again, {3s, {}}});
    snapshot = view.Snapshot();
    EXPECT_EQ(snapshot["tiles"][0]["sharedId"], true);
    EXPECT_EQ(snapshot["tiles"][1]["sharedId"], true);
    EXPECT_EQ(snapshot["tiles"][1]["node"], "/dev/hidraw4");
    // A summary ends the station: its state becomes "ended", and the exit code is taken from the
    // event.
    view.Apply(At(4s, R"({"event":"summary","exitCode":143,"devices":0,"error":null})"));
    snapshot = view.Snapshot();
    EXPECT_EQ(snapshot["station"]["state"], "ended");
    EXPECT_EQ(snapshot["station"]["exitCode"], 143);
}

}  // namespace
}  // namespace zel::serve
